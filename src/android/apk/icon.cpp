/*
 * Turns one icon file into a data URL: a bitmap is recognised by its first bytes and passed on as
 * it is, anything else is read as XML and drawn into a Canvas whose `svg` string grows piece by
 * piece. The canvas also gathers what outlasts a single draw call: `needs` for files still to be
 * fetched, `fatal` for errors that leaving out a layer must not hide, and the budget that look-ups
 * spend from. render_icon tests these only after drawing, so an SVG is returned only when none of
 * them has anything to report.
 */
#include "android/apk/icon.hpp"

#include <algorithm>

#include "android/apk/drawable.hpp"
#include "android/apk/xml.hpp"
#include "base/base64.hpp"

namespace voxtrel::android::apk {

namespace {

// Layers and colours are looked up for about the density the row draws at.
constexpr std::uint16_t LAYER_DENSITY = 320;
// An adaptive icon's layers are 108 dp squares of which the middle 72 dp show.
constexpr double LAYER_DP = 108;
constexpr double SHOWN_DP = 72;
// Scales only the width and height attributes: 72 dp become 144 pixels, while the viewBox keeps
// all drawing coordinates in dp.
constexpr double SVG_PIXELS_PER_DP = 2;
constexpr std::string_view SVG_OPEN = "<svg xmlns=\"http://www.w3.org/2000/svg\"";

std::string n(double v) { return svg_number(v); }

// The background, then the foreground; the monochrome layer (themed icons) is not shown. A
// layer that cannot be drawn is left out; only an icon none of whose layers draw is an error.
Result<void> draw_adaptive(Canvas& canvas, const xml::Document& doc, const xml::Element& icon) {
  std::string clip = canvas.new_id("m");
  // (108 - 72) / 2 = 18, so the viewBox is "18 18 72 72": layers are drawn over the full 0 to 108
  // and the outer 18 dp on each side fall outside the view.
  double edge = (LAYER_DP - SHOWN_DP) / 2;
  std::string open(SVG_OPEN);
  open += " width=\"" + n(SHOWN_DP * SVG_PIXELS_PER_DP) + "\" height=\"" + n(SHOWN_DP * SVG_PIXELS_PER_DP) + "\"";
  open += " viewBox=\"" + n(edge) + " " + n(edge) + " " + n(SHOWN_DP) + " " + n(SHOWN_DP) + "\">";
  open += "<clipPath id=\"" + clip + "\"><rect x=\"" + n(edge) + "\" y=\"" + n(edge) + "\" width=\"" + n(SHOWN_DP) + "\" height=\"";
  open += n(SHOWN_DP) + "\" rx=\"" + n(ADAPTIVE_CORNER_DP) + "\"/></clipPath><g clip-path=\"url(#" + clip + ")\">";
  if (auto r = canvas.add(open); !r) return r;
  std::size_t layers = 0, drawn = 0;
  std::string error;
  for (std::string_view layer : {"background", "foreground"}) {
    auto it = std::find_if(icon.children.begin(), icon.children.end(), [&](const xml::Element& c) { return doc.name(c) == layer; });
    if (it == icon.children.end()) continue;
    ++layers;
    // Remembers where this layer's markup starts, so that a layer failing halfway can be cut off
    // again without leaving unclosed elements behind.
    std::size_t mark = canvas.svg.size();
    ++canvas.depth;
    auto r = draw_inner(canvas, doc, *it, xml::attr::DRAWABLE, "drawable", LAYER_DP, LAYER_DP);
    --canvas.depth;
    if (r) {
      ++drawn;
      continue;
    }
    // A fatal error ends the whole icon, even if another layer has drawn or could still draw.
    if (!canvas.fatal.empty()) return std::unexpected(r.error());
    canvas.svg.resize(mark);
    error = r.error();
  }
  if (layers == 0) return std::unexpected("icon: an adaptive icon without layers");
  if (drawn == 0) return std::unexpected(error);
  return canvas.add("</g></svg>");
}

}  // namespace

std::string_view bitmap_type(Bytes b) {
  static constexpr std::uint8_t PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= sizeof PNG && std::equal(std::begin(PNG), std::end(PNG), b.begin())) return "image/png";
  // Bytes 4 to 7 lie between the two tags and are not compared; the size test comes first so that
  // no read passes the end.
  if (b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") && std::equal(b.begin() + 8, b.begin() + 12, "WEBP"))
    return "image/webp";
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  return {};
}

Result<IconStep> render_icon(std::string_view path, const Files& files, const ResourceTable& table, const Target& target) {
  auto it = files.find(path);
  // The icon file itself may be the first one missing; it is then asked for like any other.
  if (it == files.end()) return IconStep{{}, {std::string(path)}};
  Bytes bytes = it->second;
  if (auto type = bitmap_type(bytes); !type.empty()) return IconStep{data_url(type, bytes), {}};
  Canvas canvas;
  canvas.table = &table;
  canvas.target = target;
  canvas.files = &files;
  Budget own;
  // The canvas keeps a pointer to `own`, which therefore has to live until the budget has been
  // tested below.
  if (!canvas.target.budget) canvas.target.budget = &own;
  if (canvas.target.density == 0) canvas.target.density = LAYER_DENSITY;
  auto doc = canvas.document(std::string(path));
  if (!doc) return std::unexpected(doc.error());
  const xml::Document& d = **doc;
  std::string kind = d.name(d.root);
  Result<void> drawn;
  if (kind == "adaptive-icon") {
    drawn = draw_adaptive(canvas, d, d.root);
  } else {
    double w = LAUNCHER_ICON_DP, h = LAUNCHER_ICON_DP;
    // A vector keeps its own size and so its proportions; the other kinds are drawn into the
    // launcher's square.
    if (kind == "vector") {
      auto size = vector_size(d, d.root);
      if (!size) return std::unexpected("icon " + std::string(path) + ": " + size.error());
      w = size->width;
      h = size->height;
    }
    std::string open(SVG_OPEN);
    open += " width=\"" + n(w * SVG_PIXELS_PER_DP) + "\" height=\"" + n(h * SVG_PIXELS_PER_DP) + "\"";
    open += " viewBox=\"0 0 " + n(w) + " " + n(h) + "\">";
    drawn = canvas.add(open);
    if (drawn) {
      if (auto r = draw_element(canvas, d, d.root, w, h); !r) drawn = std::unexpected(r.error());
    }
    if (drawn) drawn = canvas.add("</svg>");
  }
  if (!canvas.fatal.empty()) return std::unexpected(canvas.fatal);
  // Tested before `drawn`, because layers dropped for want of budget can still leave a drawing
  // that counts as successful.
  if (canvas.target.budget->over()) return std::unexpected(canvas.target.budget->error());
  if (!drawn) return std::unexpected(drawn.error());
  // An SVG with files outstanding is thrown away; the next call draws again from the start.
  if (!canvas.needs.empty()) return IconStep{{}, std::move(canvas.needs)};
  return IconStep{
      data_url("image/svg+xml", {reinterpret_cast<const std::uint8_t*>(canvas.svg.data()), canvas.svg.size()}), {}};
}

bool shows_default_icon(const Description& description) { return description.icons.empty(); }

// The URL is built on the first call and kept in a static, so the returned reference stays valid
// between calls.
const std::string& default_icon() {
  // A light grey rounded square as adaptive icons are cut, with four darker tiles: no app's
  // picture, only "an app".
  static const std::string url = [] {
    std::string svg(SVG_OPEN);
    svg += " width=\"144\" height=\"144\" viewBox=\"0 0 72 72\"><rect width=\"72\" height=\"72\" rx=\"" +
           n(ADAPTIVE_CORNER_DP) + "\" fill=\"#e3e6ea\"/><g fill=\"#8a939e\">";
    // Tiles start at 22 and 38 and are 12 wide, so they span 22 to 50 and leave 22 on either side
    // of the 72.
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 2; ++column)
        svg += "<rect x=\"" + n(22 + column * 16) + "\" y=\"" + n(22 + row * 16) +
               "\" width=\"12\" height=\"12\" rx=\"3\"/>";
    svg += "</g></svg>";
    return data_url("image/svg+xml", svg);
  }();
  return url;
}

}  // namespace voxtrel::android::apk
