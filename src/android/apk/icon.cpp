#include "android/apk/icon.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "android/apk/describe.hpp"
#include "android/apk/vector.hpp"
#include "android/apk/xml.hpp"
#include "base/base64.hpp"

namespace voxtrel::android::apk {

namespace {

// Layers and colours are looked up for about the density the row draws at.
constexpr std::uint16_t LAYER_DENSITY = 320;
// An adaptive icon's layers are 108 dp squares of which the middle 72 dp show.
constexpr double LAYER_DP = 108;
constexpr double SHOWN_DP = 72;
constexpr double SVG_PIXELS_PER_DP = 2;
constexpr std::string_view SVG_OPEN = "<svg xmlns=\"http://www.w3.org/2000/svg\"";

struct Painter {
  const Files& files;
  Canvas canvas;
  std::vector<std::string> needs;
  std::vector<std::string> used;
  int depth = 0;
};

Result<void> draw_file(Painter& p, const std::string& path, double w, double h);
Result<void> draw_element(Painter& p, const xml::Document& doc, const xml::Element& e, double w, double h);

std::string n(double v) { return svg_number(v); }

Result<void> fill_box(Painter& p, std::uint32_t argb, double w, double h) {
  if ((argb >> 24) == 0) return {};
  std::string rect = "<rect width=\"" + n(w) + "\" height=\"" + n(h) + "\" fill=\"" + svg_colour(argb) + "\"";
  if ((argb >> 24) != 0xFF) rect += " fill-opacity=\"" + n((argb >> 24) / 255.0) + "\"";
  return p.canvas.add(rect + "/>");
}

// A drawable given as an attribute: a colour, or a reference to a colour or a file.
Result<void> draw_value(Painter& p, Value v, double w, double h) {
  if (v.is_reference() || v.is_attribute()) {
    auto r = resolve(*p.canvas.table, v, p.canvas.target);
    if (!r) return std::unexpected("icon: " + r.error());
    v = *r;
  }
  if (v.is_color()) return fill_box(p, v.data, w, h);
  if (v.type == value_type::STRING) {
    auto path = string_of(*p.canvas.table, v);
    if (!path) return std::unexpected("icon: " + path.error());
    return draw_file(p, *path, w, h);
  }
  return std::unexpected("icon: a drawable is neither a colour nor a file");
}

// An element's drawable: its android:drawable (or `attr`) attribute, else its first child element.
Result<void> draw_inner(Painter& p, const xml::Document& doc, const xml::Element& e, std::uint32_t attr, std::string_view name,
                        double w, double h) {
  if (const xml::Attribute* a = xml::find(doc, e, attr, name)) {
    if (a->value.type == value_type::STRING) return std::unexpected("icon: a drawable given as text is not drawn");
    return draw_value(p, a->value, w, h);
  }
  if (!e.children.empty()) return draw_element(p, doc, e.children.front(), w, h);
  return std::unexpected("icon: <" + doc.name(e) + "> has no drawable");
}

Result<void> draw_inset(Painter& p, const xml::Document& doc, const xml::Element& e, double w, double h) {
  // Fractions are of the box, dimensions are dp; a side's own inset overrides the common one.
  auto side = [&](std::uint32_t id, std::string_view name, double box) -> double {
    const xml::Attribute* a = xml::find(doc, e, id, name);
    if (!a) a = xml::find(doc, e, xml::attr::INSET, "inset");
    if (!a) return 0;
    auto v = attribute_number(doc, *a, p.canvas);
    if (!v) return 0;
    return v->fraction ? v->value * box : v->value;
  };
  double left = side(xml::attr::INSET_LEFT, "insetLeft", w), right = side(xml::attr::INSET_RIGHT, "insetRight", w);
  double top = side(xml::attr::INSET_TOP, "insetTop", h), bottom = side(xml::attr::INSET_BOTTOM, "insetBottom", h);
  double inner_w = w - left - right, inner_h = h - top - bottom;
  if (inner_w <= 0 || inner_h <= 0) return {};
  if (auto r = p.canvas.add("<g transform=\"translate(" + n(left) + " " + n(top) + ")\">"); !r) return r;
  if (auto r = draw_inner(p, doc, e, xml::attr::DRAWABLE, "drawable", inner_w, inner_h); !r) return r;
  return p.canvas.add("</g>");
}

Result<void> draw_element(Painter& p, const xml::Document& doc, const xml::Element& e, double w, double h) {
  if (p.depth >= MAX_DRAWABLE_DEPTH) return std::unexpected("icon: drawables nest too deeply");
  ++p.depth;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{p.depth};
  std::string kind = doc.name(e);
  if (kind == "vector") return draw_vector(doc, e, w, h, p.canvas);
  if (kind == "inset") return draw_inset(p, doc, e, w, h);
  if (kind == "bitmap") return draw_inner(p, doc, e, xml::attr::SRC, "src", w, h);
  if (kind == "adaptive-icon") return std::unexpected("icon: an adaptive icon inside another drawable");
  return std::unexpected("icon: <" + kind.substr(0, 40) + "> drawables are not drawn");
}

Result<void> draw_file(Painter& p, const std::string& path, double w, double h) {
  if (std::find(p.used.begin(), p.used.end(), path) == p.used.end()) {
    if (p.used.size() >= MAX_ICON_FILES) return std::unexpected("icon: refers to too many files");
    p.used.push_back(path);
  }
  auto it = p.files.find(path);
  if (it == p.files.end()) {
    if (std::find(p.needs.begin(), p.needs.end(), path) == p.needs.end()) p.needs.push_back(path);
    return {};
  }
  Bytes bytes = it->second;
  if (auto type = bitmap_type(bytes); !type.empty())
    return p.canvas.add("<image width=\"" + n(w) + "\" height=\"" + n(h) + "\" preserveAspectRatio=\"none\" href=\"" +
                        data_url(type, bytes) + "\"/>");
  auto doc = xml::read(bytes);
  if (!doc) return std::unexpected("icon " + path + ": " + doc.error());
  return draw_element(p, *doc, doc->root, w, h);
}

Result<void> draw_adaptive(Painter& p, const xml::Document& doc, const xml::Element& icon) {
  std::string clip = p.canvas.new_id("m");
  double edge = (LAYER_DP - SHOWN_DP) / 2;
  std::string open(SVG_OPEN);
  open += " width=\"" + n(SHOWN_DP * SVG_PIXELS_PER_DP) + "\" height=\"" + n(SHOWN_DP * SVG_PIXELS_PER_DP) + "\"";
  open += " viewBox=\"" + n(edge) + " " + n(edge) + " " + n(SHOWN_DP) + " " + n(SHOWN_DP) + "\">";
  open += "<clipPath id=\"" + clip + "\"><rect x=\"" + n(edge) + "\" y=\"" + n(edge) + "\" width=\"" + n(SHOWN_DP) + "\" height=\"";
  open += n(SHOWN_DP) + "\" rx=\"" + n(ADAPTIVE_CORNER_DP) + "\"/></clipPath><g clip-path=\"url(#" + clip + ")\">";
  if (auto r = p.canvas.add(open); !r) return r;
  bool any = false;
  for (std::string_view layer : {"background", "foreground"}) {
    auto it = std::find_if(icon.children.begin(), icon.children.end(), [&](const xml::Element& c) { return doc.name(c) == layer; });
    if (it == icon.children.end()) continue;
    any = true;
    ++p.depth;
    auto r = draw_inner(p, doc, *it, xml::attr::DRAWABLE, "drawable", LAYER_DP, LAYER_DP);
    --p.depth;
    if (!r) return r;
  }
  if (!any) return std::unexpected("icon: an adaptive icon without layers");
  return p.canvas.add("</g></svg>");
}

}  // namespace

std::string_view bitmap_type(Bytes b) {
  static constexpr std::uint8_t PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= sizeof PNG && std::equal(std::begin(PNG), std::end(PNG), b.begin())) return "image/png";
  if (b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") && std::equal(b.begin() + 8, b.begin() + 12, "WEBP"))
    return "image/webp";
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  return {};
}

Result<IconStep> render_icon(std::string_view path, const Files& files, const ResourceTable& table, const Target& target) {
  auto it = files.find(path);
  if (it == files.end()) return IconStep{{}, {std::string(path)}};
  Bytes bytes = it->second;
  if (auto type = bitmap_type(bytes); !type.empty()) return IconStep{data_url(type, bytes), {}};
  auto doc = xml::read(bytes);
  if (!doc) return std::unexpected("icon " + std::string(path) + ": " + doc.error());
  Painter p{files, {}, {}, {std::string(path)}, 0};
  p.canvas.table = &table;
  p.canvas.target = target;
  if (p.canvas.target.density == 0) p.canvas.target.density = LAYER_DENSITY;
  std::string kind = doc->name(doc->root);
  Result<void> drawn;
  if (kind == "adaptive-icon") {
    drawn = draw_adaptive(p, *doc, doc->root);
  } else {
    double w = LAUNCHER_ICON_DP, h = LAUNCHER_ICON_DP;
    if (kind == "vector") {
      auto size = vector_size(*doc, doc->root);
      if (!size) return std::unexpected("icon " + std::string(path) + ": " + size.error());
      w = size->width;
      h = size->height;
    }
    std::string open(SVG_OPEN);
    open += " width=\"" + n(w * SVG_PIXELS_PER_DP) + "\" height=\"" + n(h * SVG_PIXELS_PER_DP) + "\"";
    open += " viewBox=\"0 0 " + n(w) + " " + n(h) + "\">";
    drawn = p.canvas.add(open);
    if (drawn) drawn = draw_element(p, *doc, doc->root, w, h);
    if (drawn) drawn = p.canvas.add("</svg>");
  }
  if (!drawn) return std::unexpected(drawn.error());
  if (!p.needs.empty()) return IconStep{{}, std::move(p.needs)};
  return IconStep{data_url("image/svg+xml", {reinterpret_cast<const std::uint8_t*>(p.canvas.svg.data()), p.canvas.svg.size()}), {}};
}

}  // namespace voxtrel::android::apk
