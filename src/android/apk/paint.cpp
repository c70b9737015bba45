/*
 * Resolves attribute values to paints and writes paints as SVG. look_up follows references and
 * theme attributes to a plain value; paint_of reads that as a colour or passes the .xml file it
 * names to paint_of_file, whose selectors and gradients come back to paint_of for their own
 * colours. draw_painted then puts fill and stroke on one element, unless either is a sweep
 * gradient, which has to be drawn as a masked fan. A file not fetched yet gives an empty paint
 * instead of an error, so that drawing goes on. The canvas carries the SVG text, the ids, the
 * segment allowance and the budget through all of this.
 */
#include "android/apk/paint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "android/apk/framework_colours.hpp"

namespace voxtrel::android::apk {

namespace {

// Framework attribute ids read here beside the ones xml.hpp names.
namespace attr {
inline constexpr std::uint32_t COLOR = 0x010101a5;
inline constexpr std::uint32_t ALPHA = 0x0101031f;
inline constexpr std::uint32_t TYPE = 0x010101a1;
inline constexpr std::uint32_t START_COLOR = 0x0101019d;
inline constexpr std::uint32_t CENTER_COLOR = 0x0101020b;
inline constexpr std::uint32_t END_COLOR = 0x0101019e;
inline constexpr std::uint32_t CENTER_X = 0x010101a2;
inline constexpr std::uint32_t CENTER_Y = 0x010101a3;
inline constexpr std::uint32_t GRADIENT_RADIUS = 0x010101a4;
inline constexpr std::uint32_t TILE_MODE = 0x01010201;
inline constexpr std::uint32_t START_X = 0x01010510;
inline constexpr std::uint32_t START_Y = 0x01010511;
inline constexpr std::uint32_t END_X = 0x01010512;
inline constexpr std::uint32_t END_Y = 0x01010513;
inline constexpr std::uint32_t OFFSET = 0x01010514;
}  // namespace attr

std::string n(double v) { return svg_number(v); }

Paint colour_paint(std::uint32_t argb) { return Paint{Paint::Kind::COLOUR, argb, {}}; }

// Declared ahead because the calls form a ring: paint_of, paint_of_file, read_gradient or
// state_list_colour, colour_of, and paint_of again.
Result<Paint> paint_of(Canvas& canvas, const xml::Document& doc, const xml::Attribute& a, std::string_view name,
                       int nesting, bool gradient_allowed);

Result<std::uint32_t> colour_of(Canvas& canvas, const xml::Document& doc, const xml::Attribute& a,
                                std::string_view name, int nesting) {
  // Gradients are refused here, so a successful paint is either a colour or empty, and an empty
  // one becomes fully transparent.
  auto p = paint_of(canvas, doc, a, name, nesting, false);
  if (!p) return std::unexpected(p.error());
  return p->kind == Paint::Kind::COLOUR ? p->argb : 0;  // none, or a file still to be fetched
}

// A <gradient> file as GradientColor reads one (AOSP core/java/android/content/res/GradientColor.java):
// items, if any, else start, centre (at 0.5) and end colours; coordinates in the user space of
// the path; a radial gradient needs a radius, or the drawable does not inflate.
Result<Gradient> read_gradient(Canvas& canvas, const xml::Document& doc, const xml::Element& e, int nesting) {
  auto number = [&](std::uint32_t id, std::string_view name) {
    return number_attr(doc, e, id, name, canvas).value_or(0);
  };
  Gradient g;
  int type = static_cast<int>(number(attr::TYPE, "type"));
  // Any type other than linear or radial, known or not, is treated as a sweep.
  g.type = type == gradient_type::LINEAR   ? gradient_type::LINEAR
           : type == gradient_type::RADIAL ? gradient_type::RADIAL
                                           : gradient_type::SWEEP;
  g.x1 = number(attr::START_X, "startX");
  g.y1 = number(attr::START_Y, "startY");
  g.x2 = number(attr::END_X, "endX");
  g.y2 = number(attr::END_Y, "endY");
  g.cx = number(attr::CENTER_X, "centerX");
  g.cy = number(attr::CENTER_Y, "centerY");
  g.radius = number(attr::GRADIENT_RADIUS, "gradientRadius");
  int tile = static_cast<int>(number(attr::TILE_MODE, "tileMode"));
  // paint_attributes uses this as an index into its three spread methods, so it must stay within 0
  // to 2; other values fall back to 0.
  g.tile = tile == 1 || tile == 2 ? tile : 0;
  for (const auto& item : e.children) {
    if (doc.name(item) != "item") continue;
    if (g.stops.size() >= MAX_GRADIENT_STOPS) return std::unexpected("gradient: too many colours");
    const xml::Attribute* colour = xml::find(doc, item, attr::COLOR, "color");
    const xml::Attribute* offset = xml::find(doc, item, attr::OFFSET, "offset");
    if (!colour || !offset) return std::unexpected("gradient: an item needs a colour and an offset");
    auto c = colour_of(canvas, doc, *colour, "color", nesting);
    if (!c) return std::unexpected(c.error());
    auto at = attribute_number(doc, *offset, canvas);
    // An offset that cannot be read counts as 0; the order and range of offsets are put right only
    // when the stops are used.
    g.stops.push_back({at ? at->value : 0, *c});
  }
  if (g.stops.empty()) {
    auto colour = [&](std::uint32_t id, std::string_view name) -> Result<std::uint32_t> {
      const xml::Attribute* a = xml::find(doc, e, id, name);
      // A missing colour attribute gives 0, which is transparent, so a gradient with only a start
      // colour fades out towards its end.
      return a ? colour_of(canvas, doc, *a, name, nesting) : 0;
    };
    auto start = colour(attr::START_COLOR, "startColor");
    auto centre = colour(attr::CENTER_COLOR, "centerColor");
    auto end = colour(attr::END_COLOR, "endColor");
    if (!start) return std::unexpected(start.error());
    if (!centre) return std::unexpected(centre.error());
    if (!end) return std::unexpected(end.error());
    g.stops.push_back({0, *start});
    // The attribute is looked for again because `centre` is 0 both when absent and when
    // transparent; an absent centre must not add a transparent stop in the middle.
    if (xml::find(doc, e, attr::CENTER_COLOR, "centerColor")) g.stops.push_back({0.5, *centre});
    g.stops.push_back({1, *end});
  }
  // Written as a negation so that a radius that is not a number is refused as well.
  if (g.type == gradient_type::RADIAL && !(g.radius > 0))
    return std::unexpected("gradient: a radial gradient needs a radius");
  return g;
}

Result<Paint> paint_of_file(Canvas& canvas, const std::string& path, int nesting, bool gradient_allowed) {
  // look_up finds loops only within one chain of references. Files that name each other start a
  // new chain each time, and this limit is what ends them; each selector or gradient entered adds
  // one.
  if (nesting >= MAX_COLOUR_NESTING) return std::unexpected("colour lists nest too deeply");
  auto doc = canvas.document(path);
  if (!doc) return std::unexpected(doc.error());
  // A null document means the file is still to be fetched.
  if (!*doc) return Paint{};
  const xml::Element& root = (*doc)->root;
  std::string kind = (*doc)->name(root);
  if (kind == "selector") {
    auto c = state_list_colour(canvas, **doc, root, nesting + 1);
    if (!c) return std::unexpected(c.error());
    return colour_paint(*c);
  }
  if (kind == "gradient") {
    if (!gradient_allowed) return std::unexpected("a gradient stands where one colour is wanted");
    auto g = read_gradient(canvas, **doc, root, nesting + 1);
    if (!g) return std::unexpected(g.error());
    return Paint{Paint::Kind::GRADIENT, 0, std::move(*g)};
  }
  // The element name comes from the file, so the message takes no more than 40 characters of it.
  return std::unexpected("<" + kind.substr(0, 40) + "> is not a colour");
}

Result<Paint> paint_of(Canvas& canvas, const xml::Document& doc, const xml::Attribute& a, std::string_view name,
                       int nesting, bool gradient_allowed) {
  Value v = a.value;
  // Text written directly in the attribute belongs to the document's strings, so it is read before
  // look_up; a string found by look_up belongs to the resource table and is read through string_of
  // below.
  if (v.type == value_type::STRING) {
    if (auto c = parse_colour_text(xml::text(doc, a))) return colour_paint(*c);
    return std::unexpected(std::string(name) + " is not a colour");
  }
  auto r = look_up(canvas, v);
  if (!r) return std::unexpected(std::string(name) + ": " + r.error());
  v = r->value;
  if (v.is_color()) return colour_paint(v.data);
  if (v.type == value_type::NONE) return Paint{};
  if (v.type == value_type::STRING && canvas.table) {
    auto s = string_of(*canvas.table, v);
    if (!s) return std::unexpected(std::string(name) + ": " + s.error());
    if (auto c = parse_colour_text(*s)) return colour_paint(*c);
    // A string that is no colour can still be the path of a colour or gradient file, and the
    // suffix alone decides that.
    if (!s->ends_with(".xml")) return std::unexpected(std::string(name) + " names a string, not a colour");
    auto p = paint_of_file(canvas, *s, nesting, gradient_allowed);
    if (!p) return std::unexpected(std::string(name) + ": " + p.error());
    return p;
  }
  return std::unexpected(std::string(name) + " is not a colour");
}

std::string stop_elements(const std::vector<Stop>& stops) {
  std::string out;
  double last = 0;
  for (const auto& s : stops) {
    // Offsets go from 0 to 1 and never back, as Skia and SVG both take them.
    last = std::clamp(std::isfinite(s.offset) ? s.offset : 0.0, last, 1.0);
    out += "<stop offset=\"" + n(last) + "\" stop-color=\"" + svg_colour(s.argb) + "\"";
    if ((s.argb >> 24) != 0xFF) out += " stop-opacity=\"" + n((s.argb >> 24) / 255.0) + "\"";
    out += "/>";
  }
  return out;
}

// The attributes that paint with `paint` as `what` ("fill" or "stroke"); a gradient's element
// goes into the SVG first.
Result<std::string> paint_attributes(Canvas& canvas, const Paint& paint, std::string_view what, double opacity) {
  std::string w(what);
  if (paint.kind == Paint::Kind::COLOUR) {
    // A colour's own alpha and the opacity are multiplied into one value: 0x80 at opacity 0.5
    // gives 128 / 255 * 0.5, about 0.25. For gradients each stop keeps its alpha and the opacity
    // is written separately.
    double alpha = (paint.argb >> 24) / 255.0 * opacity;
    // "none" has to be written out, since SVG fills a shape in black when no fill is given.
    if (alpha <= 0) return " " + w + "=\"none\"";
    std::string out = " " + w + "=\"" + svg_colour(paint.argb) + "\"";
    if (alpha < 1) out += " " + w + "-opacity=\"" + n(alpha) + "\"";
    return out;
  }
  if (paint.kind == Paint::Kind::NONE || opacity <= 0) return " " + w + "=\"none\"";
  const Gradient& g = paint.gradient;
  std::string id = canvas.new_id("g");
  static constexpr const char* SPREAD[] = {"pad", "repeat", "reflect"};
  std::string element;
  // Sweeps do not come this way, as draw_painted hands them to draw_sweep; the other branch is for
  // radial gradients.
  if (g.type == gradient_type::LINEAR) {
    element = "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" + n(g.x1) + "\" y1=\"" +
              n(g.y1) + "\" x2=\"" + n(g.x2) + "\" y2=\"" + n(g.y2) + "\" spreadMethod=\"" + SPREAD[g.tile] + "\">" +
              stop_elements(g.stops) + "</linearGradient>";
  } else {
    element = "<radialGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" cx=\"" + n(g.cx) + "\" cy=\"" +
              n(g.cy) + "\" r=\"" + n(g.radius) + "\" spreadMethod=\"" + SPREAD[g.tile] + "\">" +
              stop_elements(g.stops) + "</radialGradient>";
  }
  // The gradient is added while the caller still holds the shape's markup in a string of its own,
  // so the definition lands before the shape and not inside its tag.
  if (auto r = canvas.add(element); !r) return std::unexpected(r.error());
  std::string out = " " + w + "=\"url(#" + id + ")\"";
  if (opacity < 1) out += " " + w + "-opacity=\"" + n(opacity) + "\"";
  return out;
}

// SVG has no sweep gradient: it is drawn as a fan of SWEEP_WEDGES wedges about its centre, each
// in the gradient's colour at its middle, seen through the shape as a mask. Android's sweep
// starts at the positive x axis and turns clockwise (y points down), as these angles do.
Result<void> draw_sweep(Canvas& canvas, const Gradient& g, std::string_view mask_shape, double opacity,
                        const Box& extent) {
  if (opacity <= 0) return {};
  // The wedges count against the same allowance as path segments. It is compared before
  // subtracting because the count is unsigned and would wrap round.
  if (canvas.segments_left < static_cast<std::size_t>(SWEEP_WEDGES)) return canvas.fail("path data: too many segments");
  canvas.segments_left -= SWEEP_WEDGES;
  // The distance from the gradient's centre to the farthest corner of the extent, at least 1, so
  // that the fan covers the shape even when the centre lies outside it.
  double reach = 1;
  for (double x : {extent.x0, extent.x1})
    for (double y : {extent.y0, extent.y1}) reach = std::max(reach, std::hypot(x - g.cx, y - g.cy));
  constexpr double step = 2 * std::numbers::pi / SWEEP_WEDGES;
  // A chord between two far corners cuts inside the circle: reach past it; each wedge overlaps
  // the next by half a step so that no seam shows between them.
  reach = reach / std::cos(step * 0.75) + 1;
  std::string id = canvas.new_id("k");
  std::string out = "<mask id=\"" + id + "\"><" + std::string(mask_shape) + "/></mask><g mask=\"url(#" + id + ")\"";
  // The opacity is set on the group as a whole, so that it does not apply twice where two wedges
  // overlap.
  if (opacity < 1) out += " opacity=\"" + n(opacity) + "\"";
  out += ">";
  for (int i = 0; i < SWEEP_WEDGES; ++i) {
    // The last wedge stops at exactly one full turn. Reaching further would lay the end colour
    // over the first wedge, which was drawn before it.
    double a0 = step * i, a1 = step * (i + (i + 1 < SWEEP_WEDGES ? 1.5 : 1.0));
    std::uint32_t c = gradient_colour_at(g.stops, (i + 0.5) / SWEEP_WEDGES);
    if ((c >> 24) == 0) continue;
    out += "<path d=\"M" + n(g.cx) + " " + n(g.cy) + "L" + n(g.cx + reach * std::cos(a0)) + " " +
           n(g.cy + reach * std::sin(a0)) + "L" + n(g.cx + reach * std::cos(a1)) + " " +
           n(g.cy + reach * std::sin(a1)) + "Z\" fill=\"" + svg_colour(c) + "\"";
    if ((c >> 24) != 0xFF) out += " fill-opacity=\"" + n((c >> 24) / 255.0) + "\"";
    out += "/>";
  }
  return canvas.add(out + "</g>");
}

bool shows(const Paint& p, double opacity) {
  if (opacity <= 0 || p.kind == Paint::Kind::NONE) return false;
  // A gradient counts as visible without a look at its stops, even if all of them are transparent.
  return p.kind == Paint::Kind::GRADIENT || (p.argb >> 24) != 0;
}

}  // namespace

Result<Resolved> look_up(const Canvas& canvas, Value value) {
  Resolved out{value, 0};
  std::vector<std::uint32_t> seen;
  Budget* budget = canvas.target.budget;
  // Each round replaces the value by what it points to, which may be a reference or theme
  // attribute again, and costs one unit of budget. The density kept is that of the last table
  // entry passed.
  while (out.value.is_reference() || out.value.is_attribute()) {
    if (budget && !budget->spend(1)) return std::unexpected(budget->error());
    std::uint32_t id = out.value.data;
    // Id 0 as a reference is a valid "nothing" and gives an empty result, while a theme attribute
    // with id 0 is an error.
    if (id == 0) {
      if (out.value.is_attribute()) return std::unexpected("a theme attribute of nothing");
      return Resolved{};  // @null
    }
    if (std::find(seen.begin(), seen.end(), id) != seen.end())
      return std::unexpected("a loop of references through " + hex(id));
    if (seen.size() >= MAX_REFERENCE_DEPTH) return std::unexpected("a chain of references is too long");
    seen.push_back(id);
    if (!canvas.table) return std::unexpected("resource " + hex(id) + ": the APK has no resource table");
    if (out.value.is_attribute()) {
      if (canvas.target.theme == 0) return std::unexpected("theme attribute " + hex(id) + " has no value");
      auto v = theme_attribute(*canvas.table, canvas.target.theme, id, canvas.target);
      if (!v) return std::unexpected(v.error());
      out.value = *v;
      continue;
    }
    // The top byte of an id is its package: 0x0106000b >> 24 is 0x01, and framework_colour gives
    // 0xFFFFFFFF for it. The result is typed as a colour so that callers treat it like one from
    // the APK's table.
    if (id >> 24 == FRAMEWORK_PACKAGE) {
      if (auto c = framework_colour(id)) return Resolved{Value{value_type::FIRST_COLOR, *c}, 0};
      return std::unexpected("framework resource " + hex(id) + " is not drawn");
    }
    auto e = best_entry(*canvas.table, id, canvas.target);
    // Tested before `e`, so that a search cut short by the budget is not reported as a resource
    // that does not exist.
    if (budget && budget->over()) return std::unexpected(budget->error());
    if (!e) return std::unexpected("resource " + hex(id) + " does not exist");
    if (e->complex) return std::unexpected("resource " + hex(id) + " is not a single value");
    out.value = e->value;
    out.density = e->config.density;
  }
  return out;
}

Result<Paint> paint_attr(Canvas& canvas, const xml::Document& doc, const xml::Element& e, std::uint32_t id,
                         std::string_view name, bool gradient_allowed) {
  const xml::Attribute* a = xml::find(doc, e, id, name);
  if (!a) return Paint{};
  // Nesting starts at 0 here, for an attribute of the drawable itself.
  return paint_of(canvas, doc, *a, name, 0, gradient_allowed);
}

Result<std::optional<std::uint32_t>> colour_attr(Canvas& canvas, const xml::Document& doc, const xml::Element& e,
                                                 std::uint32_t id, std::string_view name) {
  auto p = paint_attr(canvas, doc, e, id, name, false);
  if (!p) return std::unexpected(p.error());
  // No value covers a missing attribute, a null reference and a file still to be fetched. Unlike
  // colour_of, this keeps them apart from a transparent colour.
  if (p->kind != Paint::Kind::COLOUR) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{p->argb};
}

// ColorStateList's default colour (AOSP core/java/android/content/res/ColorStateList.java,
// onColorsChanged): the last item without states, searching back to the second; else the
// first item. Every attribute of an item but color, alpha and lStar is a state. An item's
// alpha scales its colour's alpha, rounded (modulateColor).
Result<std::uint32_t> state_list_colour(Canvas& canvas, const xml::Document& doc, const xml::Element& selector,
                                        int nesting) {
  std::vector<const xml::Element*> items;
  for (const auto& c : selector.children)
    if (doc.name(c) == "item") items.push_back(&c);
  if (items.empty()) return std::unexpected("a colour list without items");
  auto stateless = [&](const xml::Element& item) {
    return std::all_of(item.attributes.begin(), item.attributes.end(), [&](const xml::Attribute& a) {
      // Attributes are told apart by resource id where they have one, and by name where the id is
      // 0; lStar is recognised by name in both cases.
      if (a.id == attr::COLOR || a.id == attr::ALPHA) return true;
      std::string name = doc.string(a.name);
      return a.id == 0 ? (name == "color" || name == "alpha" || name == "lStar") : name == "lStar";
    });
  };
  const xml::Element* chosen = items.front();
  // The search ends before index 0 because the first item is already the fallback. With items
  // stateless, stateful, stateless, stateful, the one at index 2 is chosen.
  for (std::size_t i = items.size() - 1; i > 0; --i)
    if (stateless(*items[i])) {
      chosen = items[i];
      break;
    }
  const xml::Attribute* colour = xml::find(doc, *chosen, attr::COLOR, "color");
  if (!colour) return std::unexpected("a colour list item without a colour");
  auto c = colour_of(canvas, doc, *colour, "color", nesting);
  if (!c) return std::unexpected(c.error());
  if (auto alpha = number_attr(doc, *chosen, attr::ALPHA, "alpha", canvas); alpha && *alpha != 1) {
    // An alpha of 0x80 scaled by 0.5 gives 64 + 0.5, cut to 64 or 0x40; the clamp keeps a scale
    // above 1 or below 0 from spilling into other channels.
    auto a = static_cast<std::uint32_t>(std::clamp(static_cast<int>((*c >> 24) * *alpha + 0.5), 0, 255));
    return (*c & 0xFFFFFF) | a << 24;
  }
  return *c;
}

std::uint32_t gradient_colour_at(const std::vector<Stop>& stops, double t) {
  if (stops.empty()) return 0;
  std::vector<double> at;
  double last = 0;
  // The same correction as in stop_elements, so a sweep places its stops where a linear or radial
  // gradient would.
  for (const auto& s : stops) at.push_back(last = std::clamp(std::isfinite(s.offset) ? s.offset : 0.0, last, 1.0));
  if (t <= at.front()) return stops.front().argb;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    // The first stop at or after t ends the interval, so where two stops share an offset the
    // earlier one's colour holds up to and including that point.
    if (t > at[i]) continue;
    double span = at[i] - at[i - 1];
    double f = span > 0 ? (t - at[i - 1]) / span : 1;
    std::uint32_t out = 0;
    // Alpha and the three colours are blended alike, one byte at a time. A quarter of the way from
    // 0xFF000000 to 0xFFFFFFFF, each colour is 63.75, rounded to 64, which gives 0xFF404040.
    for (int shift = 0; shift < 32; shift += 8) {
      double a = stops[i - 1].argb >> shift & 0xFF, b = stops[i].argb >> shift & 0xFF;
      out |= static_cast<std::uint32_t>(std::lround(a + (b - a) * f)) << shift;
    }
    return out;
  }
  return stops.back().argb;
}

Result<void> draw_painted(Canvas& canvas, std::string_view shape, const Painting& p, const Box& extent) {
  bool fill = shows(p.fill, p.fill_opacity);
  bool stroke = p.stroke_width > 0 && shows(p.stroke, p.stroke_opacity);
  std::string rule = p.even_odd ? " fill-rule=\"evenodd\"" : "";
  std::string stroke_geometry = " stroke-width=\"" + n(p.stroke_width) + "\"" + p.stroke_style;
  auto is_sweep = [](const Paint& paint) {
    return paint.kind == Paint::Kind::GRADIENT && paint.gradient.type == gradient_type::SWEEP;
  };
  // Without a sweep one element carries both paints, and SVG draws the stroke over the fill by
  // itself.
  if (!is_sweep(p.fill) && !is_sweep(p.stroke)) {
    // A fill that does not show is replaced by an empty paint, so the element says fill="none" and
    // no unused gradient is written.
    auto f = paint_attributes(canvas, fill ? p.fill : Paint{}, "fill", p.fill_opacity);
    if (!f) return std::unexpected(f.error());
    std::string out = "<" + std::string(shape) + *f + (fill ? rule : "");
    if (stroke) {
      auto s = paint_attributes(canvas, p.stroke, "stroke", p.stroke_opacity);
      if (!s) return std::unexpected(s.error());
      out += *s + stroke_geometry;
    }
    return canvas.add(out + "/>");
  }
  // A sweep needs the shape as a mask: fill and stroke are drawn one after the other.
  if (fill) {
    Result<void> r;
    if (is_sweep(p.fill)) {
      // White in a mask lets the fan through, so the wedges show only where the shape is filled;
      // the fill rule has to go along or holes would be painted over.
      r = draw_sweep(canvas, p.fill.gradient, std::string(shape) + " fill=\"#fff\"" + rule, p.fill_opacity, extent);
    } else {
      auto f = paint_attributes(canvas, p.fill, "fill", p.fill_opacity);
      r = f ? canvas.add("<" + std::string(shape) + *f + rule + "/>") : std::unexpected(f.error());
    }
    if (!r) return r;
  }
  if (stroke) {
    // Half of a stroke lies outside the outline, so the fan has to reach beyond the extent. With a
    // width of 2, a box from 0 to 24 becomes -2 to 26.
    Box wider{extent.x0 - p.stroke_width, extent.y0 - p.stroke_width, extent.x1 + p.stroke_width,
              extent.y1 + p.stroke_width};
    if (is_sweep(p.stroke))
      return draw_sweep(canvas, p.stroke.gradient,
                        std::string(shape) + " fill=\"none\" stroke=\"#fff\"" + stroke_geometry, p.stroke_opacity,
                        wider);
    auto s = paint_attributes(canvas, p.stroke, "stroke", p.stroke_opacity);
    if (!s) return std::unexpected(s.error());
    // The fill has been drawn above as an element of its own; without "none" this second copy of
    // the shape would cover it in black.
    return canvas.add("<" + std::string(shape) + " fill=\"none\"" + *s + stroke_geometry + "/>");
  }
  return {};
}

}  // namespace voxtrel::android::apk
