/*
 * Turns Android drawables into SVG text, appended to a shared canvas. draw_value resolves a value
 * to a colour or a file, draw_file tells bitmaps from XML, and draw_element picks a routine by tag
 * name; insets, layers and selectors come back through draw_inner, so the calls recurse. A drawing
 * routine works in a box whose origin is 0,0 and returns the padding that a surrounding layer list
 * may apply to its later items. The canvas carries the SVG so far, the nesting depth and the
 * number of drawables left. When a drawing routine's file lookup succeeds but holds no content, it
 * draws nothing and reports no error.
 */
#include "android/apk/drawable.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "android/apk/describe.hpp"
#include "android/apk/icon.hpp"
#include "android/apk/paint.hpp"
#include "base/base64.hpp"

namespace voxtrel::android::apk {

namespace {

// Framework attribute ids read here beside the ones xml.hpp names.
namespace attr {
inline constexpr std::uint32_t COLOR = 0x010101a5;
inline constexpr std::uint32_t ID = 0x010100d0;
inline constexpr std::uint32_t GRAVITY = 0x010100af;
inline constexpr std::uint32_t SHAPE = 0x0101019a;
inline constexpr std::uint32_t TYPE = 0x010101a1;
inline constexpr std::uint32_t ANGLE = 0x010101a0;
inline constexpr std::uint32_t START_COLOR = 0x0101019d;
inline constexpr std::uint32_t CENTER_COLOR = 0x0101020b;
inline constexpr std::uint32_t END_COLOR = 0x0101019e;
inline constexpr std::uint32_t CENTER_X = 0x010101a2;
inline constexpr std::uint32_t CENTER_Y = 0x010101a3;
inline constexpr std::uint32_t GRADIENT_RADIUS = 0x010101a4;
inline constexpr std::uint32_t RADIUS = 0x010101a8;
inline constexpr std::uint32_t TOP_LEFT_RADIUS = 0x010101a9;
inline constexpr std::uint32_t TOP_RIGHT_RADIUS = 0x010101aa;
inline constexpr std::uint32_t BOTTOM_LEFT_RADIUS = 0x010101ab;
inline constexpr std::uint32_t BOTTOM_RIGHT_RADIUS = 0x010101ac;
inline constexpr std::uint32_t DASH_WIDTH = 0x010101a6;
inline constexpr std::uint32_t DASH_GAP = 0x010101a7;
inline constexpr std::uint32_t LEFT = 0x010101ad;
inline constexpr std::uint32_t TOP = 0x010101ae;
inline constexpr std::uint32_t RIGHT = 0x010101af;
inline constexpr std::uint32_t BOTTOM = 0x010101b0;
inline constexpr std::uint32_t START = 0x010104db;
inline constexpr std::uint32_t END = 0x010104dc;
inline constexpr std::uint32_t PADDING_MODE = 0x01010457;
}  // namespace attr

// The ripple's mask layer (@android:id/mask) shapes the ripple and is not drawn.
constexpr std::uint32_t RIPPLE_MASK_ID = 0x0102002e;

namespace gravity {
// Each axis has four bits, horizontal in the lowest nibble and vertical in the next: 0x1 marks the
// axis as given, 0x2 pulls to the near edge, 0x4 to the far edge and 0x8 clips. Fill is 0x7, both
// pulls at once. START is left (0x3) plus the relative bit, which apply_gravity does not look at,
// so start lands on the left.
constexpr int FILL_HORIZONTAL = 0x07;
constexpr int FILL_VERTICAL = 0x70;
constexpr int FILL = 0x77;
constexpr int START = 0x00800003;
constexpr int TOP = 0x30;
// Includes the relative bit, so that an item's start or end counts as a horizontal gravity.
constexpr int RELATIVE_HORIZONTAL_MASK = 0x00800007;
constexpr int VERTICAL_MASK = 0x70;
}  // namespace gravity

std::string n(double v) { return svg_number(v); }

// Counts one level of nesting for as long as it lives. The destructor undoes the count on
// whichever return path draw_element takes, so siblings do not add to each other's depth. It keeps
// a reference, so the counter must outlive it.
struct Depth {
  int& depth;
  explicit Depth(int& d) : depth(d) { ++depth; }
  ~Depth() { --depth; }
};

// Colours are ARGB with alpha in the top byte. Alpha 0 adds no element, and 0xFF leaves the
// opacity out; 0x80FF0000 has alpha 128 and gets a fill-opacity of 128/255, about 0.5. The
// rectangle starts at the origin, so a caller with an offset opens a translated group first.
Result<Padding> fill_box(Canvas& canvas, std::uint32_t argb, double w, double h) {
  if ((argb >> 24) == 0) return Padding{};
  std::string rect = "<rect width=\"" + n(w) + "\" height=\"" + n(h) + "\" fill=\"" + svg_colour(argb) + "\"";
  if ((argb >> 24) != 0xFF) rect += " fill-opacity=\"" + n((argb >> 24) / 255.0) + "\"";
  if (auto r = canvas.add(rect + "/>"); !r) return std::unexpected(r.error());
  return Padding{};
}

// The picture is embedded as a data URL and stretched to exactly the given box, whatever its
// proportions. A caller that wants its natural size has to work out the box beforehand.
Result<Padding> image(Canvas& canvas, Bytes bytes, std::string_view type, const Box& at) {
  if (auto r = canvas.add("<image x=\"" + n(at.x0) + "\" y=\"" + n(at.y0) + "\" width=\"" + n(at.x1 - at.x0) +
                          "\" height=\"" + n(at.y1 - at.y0) + "\" preserveAspectRatio=\"none\" href=\"" +
                          data_url(type, bytes) + "\"/>");
      !r)
    return std::unexpected(r.error());
  return Padding{};
}

// A bitmap's size in dp: its pixels at the density of the folder it came from (none: the
// density it is drawn at), as BitmapDrawable scales it.
std::optional<Size> bitmap_dp(Bytes bytes, std::uint16_t density, const Canvas& canvas) {
  auto px = bitmap_pixels(bytes);
  if (!px) return std::nullopt;
  // A bitmap without a density, or for any density, counts as medium, where a pixel is one dp.
  // With medium at Android's 160, 96 px from a 320 dpi folder come to 96 * 160 / 320 = 48 dp.
  double d = density == 0 || density == DENSITY_ANY ? DENSITY_MEDIUM : density;
  // DENSITY_NONE means unscaled pixels, so they are measured at the target's own density. A target
  // density of 0 falls back to medium, which also keeps the division below from dividing by zero.
  if (density == DENSITY_NONE) d = canvas.target.density ? canvas.target.density : DENSITY_MEDIUM;
  return Size{px->first * DENSITY_MEDIUM / d, px->second * DENSITY_MEDIUM / d};
}

Result<Padding> draw_inset(Canvas& canvas, const xml::Document& doc, const xml::Element& e, double w, double h) {
  // Fractions are of the box; a side's own inset overrides the common one.
  auto side = [&](std::uint32_t id, std::string_view name, double box) -> double {
    // The side's own attribute is tried first and the common one only if that gives no value, so
    // an explicit inset of 0 on one side still wins over a larger common one.
    const std::uint32_t ids[] = {id, xml::attr::INSET};
    const std::string_view names[] = {name, "inset"};
    for (int i = 0; i < 2; ++i)
      if (auto v = dimension_attr(doc, e, ids[i], names[i], canvas, box)) return *v;
    return 0;
  };
  double left = side(xml::attr::INSET_LEFT, "insetLeft", w), right = side(xml::attr::INSET_RIGHT, "insetRight", w);
  double top = side(xml::attr::INSET_TOP, "insetTop", h), bottom = side(xml::attr::INSET_BOTTOM, "insetBottom", h);
  // InsetDrawable.getPadding: its insets and its drawable's padding.
  Padding pad{left, top, right, bottom};
  double inner_w = w - left - right, inner_h = h - top - bottom;
  // Insets that meet or cross leave no room for the drawable. That is not an error: nothing is
  // drawn, but the insets still count as padding for the layers that follow.
  if (inner_w <= 0 || inner_h <= 0) return pad;
  if (auto r = canvas.add("<g transform=\"translate(" + n(left) + " " + n(top) + ")\">"); !r)
    return std::unexpected(r.error());
  // The drawable is drawn from its own origin in the shrunken box, and the group moves it into
  // place. On failure the group stays open in the SVG; inside a layer list, draw_layers cuts that
  // text away again.
  auto inner = draw_inner(canvas, doc, e, xml::attr::DRAWABLE, "drawable", inner_w, inner_h);
  if (!inner) return inner;
  if (auto r = canvas.add("</g>"); !r) return std::unexpected(r.error());
  return Padding{left + inner->left, top + inner->top, right + inner->right, bottom + inner->bottom};
}

// <bitmap>: its src at its gravity (BitmapDrawable.draw: Gravity.apply with the bitmap's size
// scaled to the screen; the default, fill, stretches it over the box).
Result<Padding> draw_bitmap(Canvas& canvas, const xml::Document& doc, const xml::Element& e, double w, double h) {
  const xml::Attribute* src = xml::find(doc, e, xml::attr::SRC, "src");
  if (!src) return std::unexpected("icon: <bitmap> has no src");
  auto r = look_up(canvas, src->value);
  if (!r) return std::unexpected("icon: " + r.error());
  // A file's path is a string held in the resource table, so without a table, or with a colour as
  // the source, there is nothing to load.
  if (r->value.type != value_type::STRING || !canvas.table)
    return std::unexpected("icon: a <bitmap>'s src is not a file");
  auto path = string_of(*canvas.table, r->value);
  if (!path) return std::unexpected("icon: " + path.error());
  auto bytes = canvas.file(*path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Padding{};
  auto type = bitmap_type(**bytes);
  if (type.empty()) return std::unexpected("icon: a <bitmap>'s src is not a bitmap");
  int g = static_cast<int>(number_attr(doc, e, attr::GRAVITY, "gravity", canvas).value_or(gravity::FILL));
  Box all{0, 0, w, h};
  // Only when both axes fill is the bitmap stretched over the whole box. This comes before the
  // size is read, so a bitmap whose header gives no dimensions can still be drawn this way.
  if ((g & gravity::FILL) == gravity::FILL) return image(canvas, **bytes, type, all);
  // The density is the one found with the path, because the same pixel count means a different dp
  // size in another density folder.
  auto size = bitmap_dp(**bytes, r->density, canvas);
  if (!size) return std::unexpected("icon: a bitmap's size cannot be read");
  return image(canvas, **bytes, type, apply_gravity(g, size->width, size->height, all));
}

// The corners of a rounded rectangle as a path, clockwise from the top left; radii too large
// for a side are scaled down together, as Skia's SkRRect::setRectRadii does.
std::string rounded_path(const Box& r, std::array<double, 4> radii) {
  double w = r.x1 - r.x0, h = r.y1 - r.y0;
  // One factor serves all four corners, so that their proportions stay the same. In a 100 by 40
  // box with radii of 30, the vertical sides need 60 but have 40, so the factor is 40/60 and each
  // radius becomes 20.
  double scale = 1;
  auto fit = [&](double side, double a, double b) {
    if (a + b > side && a + b > 0) scale = std::min(scale, side / (a + b));
  };
  fit(w, radii[0], radii[1]);
  fit(h, radii[1], radii[2]);
  fit(w, radii[2], radii[3]);
  fit(h, radii[3], radii[0]);
  for (auto& v : radii) v = std::max(0.0, v * scale);
  // The flags ask for the short arc in the direction of increasing angle, which is clockwise on
  // screen because y grows downwards. The corners must therefore be visited clockwise, in the
  // order of the radii array.
  auto arc = [](double radius, double x, double y) {
    return "A" + n(radius) + " " + n(radius) + " 0 0 1 " + n(x) + " " + n(y);
  };
  return "M" + n(r.x0 + radii[0]) + " " + n(r.y0) + "H" + n(r.x1 - radii[1]) + arc(radii[1], r.x1, r.y0 + radii[1]) +
         "V" + n(r.y1 - radii[2]) + arc(radii[2], r.x1 - radii[2], r.y1) + "H" + n(r.x0 + radii[3]) +
         arc(radii[3], r.x0, r.y1 - radii[3]) + "V" + n(r.y0 + radii[0]) + arc(radii[0], r.x0 + radii[0], r.y0) + "Z";
}

// A <shape>'s <gradient> as GradientDrawable makes it (AOSP graphics/java/android/graphics/
// drawable/GradientDrawable.java: updateGradientDrawableGradient, ensureValidRect): linear along
// one of eight directions from `angle` (other angles keep the top-to-bottom default), radial and
// sweep about centerX/centerY (shares of the box); a centre colour sits at centerX (or centerY)
// on a linear gradient and halfway on the others.
Result<Gradient> shape_gradient(Canvas& canvas, const xml::Document& doc, const xml::Element& e, const Box& r,
                                std::optional<Size> size) {
  // A share that is absent or unreadable is 0.5, the middle of the box.
  auto share = [&](std::uint32_t id, std::string_view name) {
    const xml::Attribute* a = xml::find(doc, e, id, name);
    auto v = a ? attribute_number(doc, *a, canvas) : std::nullopt;
    return v ? v->value : 0.5;
  };
  Gradient g;
  int type = static_cast<int>(number_attr(doc, e, attr::TYPE, "type", canvas).value_or(0));
  g.type = type == gradient_type::RADIAL || type == gradient_type::SWEEP ? type : gradient_type::LINEAR;
  double cx = share(attr::CENTER_X, "centerX"), cy = share(attr::CENTER_Y, "centerY");
  auto colour = [&](std::uint32_t id, std::string_view name) -> Result<std::uint32_t> {
    auto c = colour_attr(canvas, doc, e, id, name);
    if (!c) return std::unexpected(c.error());
    return c->value_or(0);
  };
  // A colour that is not given becomes 0, fully transparent; only one that cannot be resolved is
  // an error.
  auto start = colour(attr::START_COLOR, "startColor");
  auto centre = colour(attr::CENTER_COLOR, "centerColor");
  auto end = colour(attr::END_COLOR, "endColor");
  if (!start) return std::unexpected(start.error());
  if (!centre) return std::unexpected(centre.error());
  if (!end) return std::unexpected(end.error());
  // Presence of the attribute decides, not its value, so a transparent centre colour still gets
  // its own stop.
  bool has_centre = xml::find(doc, e, attr::CENTER_COLOR, "centerColor") != nullptr;
  g.stops.push_back({0, *start});
  // On a linear gradient centerX wins unless it is 0.5: a centerX of 0.3 puts the stop at 0.3,
  // while a centerX left at 0.5 with a centerY of 0.7 puts it at 0.7.
  if (has_centre) g.stops.push_back({g.type == gradient_type::LINEAR ? (cx != 0.5 ? cx : cy) : 0.5, *centre});
  g.stops.push_back({1, *end});
  double w = r.x1 - r.x0, h = r.y1 - r.y0;
  g.cx = r.x0 + w * cx;
  g.cy = r.y0 + h * cy;
  if (g.type == gradient_type::LINEAR) {
    int angle = static_cast<int>(number_attr(doc, e, attr::ANGLE, "angle", canvas).value_or(0));
    // The remainder of a negative number is negative in C++, so a turn is added before the second
    // remainder: -45 becomes 315 and matches its case below.
    angle = ((angle % 360) + 360) % 360;
    struct Line {
      double x1, y1, x2, y2;
    };
    // Angles turn anticlockwise from left to right, so 90 runs from bottom to top. 270 has no case
    // because this starting line is already its direction. A missing angle is read as 0 and runs
    // left to right, not along this line.
    Line line{r.x0, r.y0, r.x0, r.y1};  // top to bottom
    switch (angle) {
      case 0:
        line = {r.x0, r.y0, r.x1, r.y0};
        break;
      case 45:
        line = {r.x0, r.y1, r.x1, r.y0};
        break;
      case 90:
        line = {r.x0, r.y1, r.x0, r.y0};
        break;
      case 135:
        line = {r.x1, r.y1, r.x0, r.y0};
        break;
      case 180:
        line = {r.x1, r.y0, r.x0, r.y0};
        break;
      case 225:
        line = {r.x1, r.y0, r.x0, r.y1};
        break;
      case 315:
        line = {r.x0, r.y0, r.x1, r.y1};
        break;
      default:
        break;
    }
    g.x1 = line.x1;
    g.y1 = line.y1;
    g.x2 = line.x2;
    g.y2 = line.y2;
  } else if (g.type == gradient_type::RADIAL) {
    // A share of the shape's size (or of the box), a share of the box ("%p"), a dimension, or
    // a plain number of pixels; 0.5 px when none is given.
    double radius = 0.5 * DENSITY_MEDIUM / (canvas.target.density ? canvas.target.density : DENSITY_MEDIUM);
    if (const xml::Attribute* a = xml::find(doc, e, attr::GRADIENT_RADIUS, "gradientRadius")) {
      auto v = attribute_number(doc, *a, canvas);
      if (v && v->fraction) {
        // A size of -1 means that the shape gave none on that axis, and the box stands in for it.
        // A fraction of 0.5 with a size of 48 by 24 gives 0.5 * 24 = 12; as a share of the parent
        // in a 96 by 96 box it gives 48.
        double sw = size && size->width >= 0 && !v->parent ? size->width : w;
        double sh = size && size->height >= 0 && !v->parent ? size->height : h;
        radius = v->value * std::min(sw, sh);
      } else if (v && a->value.type == value_type::DIMENSION) {
        radius = dimension_attr(doc, e, attr::GRADIENT_RADIUS, "gradientRadius", canvas).value_or(0);
      } else if (v) {
        // Pixels become dp here: 120 px at a target density of 480 are 120 * 160 / 480 = 40 dp.
        radius = v->value * DENSITY_MEDIUM / (canvas.target.density ? canvas.target.density : DENSITY_MEDIUM);
      }
    }
    // Zero and negative radii are replaced by a tiny one, so the gradient's radius stays positive.
    g.radius = radius > 0 ? radius : 0.001;
  }
  return g;
}

// Reads all children first and draws afterwards, because the stroke's width decides the rectangle
// and the rectangle decides the gradient. Kind 1 is an oval, 2 a line and 3 a ring; a missing kind
// is 0, and that and other numbers take the rectangle path. The size child does not change the
// box, which the caller has chosen; here it only feeds the gradient's radius.
Result<Padding> draw_shape(Canvas& canvas, const xml::Document& doc, const xml::Element& e, double w, double h) {
  int kind = static_cast<int>(number_attr(doc, e, attr::SHAPE, "shape", canvas).value_or(0));
  if (kind == 3) return std::unexpected("icon: ring shapes are not drawn");
  Painting p;
  Padding pad;
  std::optional<Size> size;
  const xml::Element* gradient = nullptr;
  double radius = 0;
  std::optional<std::array<double, 4>> radii;  // top left, top right, bottom right, bottom left
  auto dim = [&](const xml::Element& c, std::uint32_t id, std::string_view name, double fallback) {
    return dimension_attr(doc, c, id, name, canvas).value_or(fallback);
  };
  // Later children override earlier ones, as GradientDrawable reads them in order: a solid
  // colour after a gradient replaces it and the other way round.
  for (const auto& c : e.children) {
    std::string child = doc.name(c);
    if (child == "size") {
      size = Size{dim(c, xml::attr::WIDTH, "width", -1), dim(c, xml::attr::HEIGHT, "height", -1)};
    } else if (child == "solid") {
      auto colour = colour_attr(canvas, doc, c, attr::COLOR, "color");
      if (!colour) return std::unexpected("icon: " + colour.error());
      // A solid without a colour changes nothing, so an earlier gradient or colour stays in force.
      if (*colour) {
        p.fill = Paint{Paint::Kind::COLOUR, **colour, {}};
        gradient = nullptr;
      }
    } else if (child == "gradient") {
      // Only the element is remembered. Its coordinates depend on the stroke and size children,
      // which may still follow.
      gradient = &c;
    } else if (child == "stroke") {
      p.stroke_width = std::max(0.0, dim(c, xml::attr::WIDTH, "width", 0));
      auto colour = colour_attr(canvas, doc, c, attr::COLOR, "color");
      if (!colour) return std::unexpected("icon: " + colour.error());
      if (*colour) p.stroke = Paint{Paint::Kind::COLOUR, **colour, {}};
      double dash = dim(c, attr::DASH_WIDTH, "dashWidth", 0);
      if (dash > 0)
        p.stroke_style =
            " stroke-dasharray=\"" + n(dash) + " " + n(std::max(0.0, dim(c, attr::DASH_GAP, "dashGap", 0))) + "\"";
    } else if (child == "corners") {
      radius = std::max(0.0, dim(c, attr::RADIUS, "radius", 0));
      std::array<double, 4> each{dim(c, attr::TOP_LEFT_RADIUS, "topLeftRadius", radius),
                                 dim(c, attr::TOP_RIGHT_RADIUS, "topRightRadius", radius),
                                 dim(c, attr::BOTTOM_RIGHT_RADIUS, "bottomRightRadius", radius),
                                 dim(c, attr::BOTTOM_LEFT_RADIUS, "bottomLeftRadius", radius)};
      // The per-corner array is kept only when a corner differs: radius 8 with a topLeftRadius of
      // 0 gives 0, 8, 8, 8 and a path. Equal corners clear it, so a plain rectangle with one
      // radius is drawn, and a later corners element can undo an earlier one.
      if (std::any_of(each.begin(), each.end(), [&](double v) { return v != radius; })) radii = each;
      else radii.reset();
    } else if (child == "padding") {
      pad = {dim(c, attr::LEFT, "left", 0), dim(c, attr::TOP, "top", 0), dim(c, attr::RIGHT, "right", 0),
             dim(c, attr::BOTTOM, "bottom", 0)};
    }
  }
  // The shape is drawn inside the box by half its stroke, so that the stroke stays inside.
  double inset = p.stroke_width / 2;
  // A stroke is centred on its outline: 4 wide in a 48 box, the rectangle runs from 2 to 46 and
  // the stroke's outer edge from 0 to 48. The width counts even if the stroke has no colour.
  Box r{inset, inset, w - inset, h - inset};
  // A stroke as wide as the box leaves no rectangle. The padding is still returned, since later
  // layers depend on it.
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return pad;
  if (gradient) {
    auto g = shape_gradient(canvas, doc, *gradient, r, size);
    if (!g) return std::unexpected("icon: " + g.error());
    p.fill = Paint{Paint::Kind::GRADIENT, 0, std::move(*g)};
  }
  // Holds an element's name and geometry attributes without angle brackets; the paint is passed to
  // draw_painted separately.
  std::string geometry;
  double rw = r.x1 - r.x0, rh = r.y1 - r.y0;
  if (kind == 1) {
    geometry = "ellipse cx=\"" + n(r.x0 + rw / 2) + "\" cy=\"" + n(r.y0 + rh / 2) + "\" rx=\"" + n(rw / 2) +
               "\" ry=\"" + n(rh / 2) + "\"";
  } else if (kind == 2) {
    // A line across the middle, drawn with the stroke only.
    geometry = "path d=\"M" + n(r.x0) + " " + n(r.y0 + rh / 2) + "H" + n(r.x1) + "\"";
    p.fill = Paint{};
  } else if (radii) {
    geometry = "path d=\"" + rounded_path(r, *radii) + "\"";
  } else {
    geometry = "rect x=\"" + n(r.x0) + "\" y=\"" + n(r.y0) + "\" width=\"" + n(rw) + "\" height=\"" + n(rh) + "\"";
    // The radius is limited to half the shorter side: 100 in a 48 by 24 rectangle becomes 12,
    // which gives round ends.
    double rounded = std::min(radius, std::min(rw, rh) / 2);
    if (rounded > 0) geometry += " rx=\"" + n(rounded) + "\" ry=\"" + n(rounded) + "\"";
  }
  if (auto drawn = draw_painted(canvas, geometry, p, r); !drawn) return std::unexpected(drawn.error());
  return pad;
}

// The size a drawable asks for, in dp; -1 where it asks for none (colours, shapes without a size).
Size intrinsic_of_element(Canvas& canvas, const xml::Document& doc, const xml::Element& e);

// Any failure here comes back as -1 instead of an error, because the size only helps to place the
// item; drawing it afterwards reports what is wrong. The density matters for bitmaps alone, as XML
// drawables state their sizes themselves.
Size intrinsic_of_file(Canvas& canvas, const std::string& path, std::uint16_t density) {
  auto bytes = canvas.file(path);
  if (!bytes || !*bytes) return {-1, -1};
  if (!bitmap_type(**bytes).empty()) return bitmap_dp(**bytes, density, canvas).value_or(Size{-1, -1});
  auto doc = canvas.document(path);
  if (!doc || !*doc) return {-1, -1};
  return intrinsic_of_element(canvas, **doc, (*doc)->root);
}

Size intrinsic_of_value(Canvas& canvas, Value v) {
  auto r = look_up(canvas, v);
  if (!r || r->value.type != value_type::STRING || !canvas.table) return {-1, -1};
  auto path = string_of(*canvas.table, r->value);
  if (!path) return {-1, -1};
  return intrinsic_of_file(canvas, *path, r->density);
}

Size intrinsic_of_element(Canvas& canvas, const xml::Document& doc, const xml::Element& e) {
  std::string kind = doc.name(e);
  if (kind == "vector") return vector_size(doc, e).value_or(Size{-1, -1});
  if (kind == "bitmap" || kind == "nine-patch") {
    const xml::Attribute* src = xml::find(doc, e, xml::attr::SRC, "src");
    return src ? intrinsic_of_value(canvas, src->value) : Size{-1, -1};
  }
  if (kind == "shape") {
    for (const auto& c : e.children)
      if (doc.name(c) == "size")
        return {dimension_attr(doc, c, xml::attr::WIDTH, "width", canvas).value_or(-1),
                dimension_attr(doc, c, xml::attr::HEIGHT, "height", canvas).value_or(-1)};
  }
  // Other kinds, such as nested layer lists or insets, report no size, so an item holding one
  // fills each axis on which it sets no size itself.
  return {-1, -1};
}

// The attribute goes before the first child, the same precedence as in draw_inner, so that the
// drawable measured is the one drawn.
Size intrinsic_of_item(Canvas& canvas, const xml::Document& doc, const xml::Element& item) {
  if (const xml::Attribute* a = xml::find(doc, item, xml::attr::DRAWABLE, "drawable"))
    return intrinsic_of_value(canvas, a->value);
  if (!item.children.empty()) return intrinsic_of_element(canvas, doc, item.children.front());
  return {-1, -1};
}

// <layer-list> (and a ripple's layers): each item in its box, inset from the list's bounds, and
// in the default "nest" padding mode also by the padding of the items before it (AOSP
// LayerDrawable.updateLayerBounds and resolveGravity); an item without a gravity or size fills
// its box. An item that cannot be drawn is left out.
Result<Padding> draw_layers(Canvas& canvas, const xml::Document& doc, const xml::Element& e, double w, double h,
                            bool ripple) {
  // Mode 0 nests. When the attribute is absent a layer list nests and a ripple does not.
  bool nest = number_attr(doc, e, attr::PADDING_MODE, "paddingMode", canvas).value_or(ripple ? 1 : 0) == 0;
  // The sum pushes later items inwards when nesting. The widest padding per side is what the list
  // reports when its items are stacked instead.
  Padding sum, widest;
  std::size_t drawn = 0, failed = 0;
  std::string error;
  for (const auto& item : e.children) {
    if (doc.name(item) != "item") continue;
    if (ripple) {
      const xml::Attribute* id = xml::find(doc, item, attr::ID, "id");
      if (id && id->value.is_reference() && id->value.data == RIPPLE_MASK_ID) continue;
    }
    auto dim = [&](std::uint32_t id, std::string_view name) { return dimension_attr(doc, item, id, name, canvas); };
    // Start and end are taken as left and right, as in a left-to-right layout, and override them
    // when both are given.
    double left = dim(attr::START, "start").value_or(dim(attr::LEFT, "left").value_or(0));
    double right = dim(attr::END, "end").value_or(dim(attr::RIGHT, "right").value_or(0));
    double top = dim(attr::TOP, "top").value_or(0), bottom = dim(attr::BOTTOM, "bottom").value_or(0);
    // With w of 108, a left of 10, a right of 8 and 5 of left padding from earlier items, the
    // container runs from 15 to 100.
    Box container{left + sum.left, top + sum.top, w - right - sum.right, h - bottom - sum.bottom};
    double width = dim(xml::attr::WIDTH, "width").value_or(-1), height = dim(xml::attr::HEIGHT, "height").value_or(-1);
    int g = static_cast<int>(number_attr(doc, item, attr::GRAVITY, "gravity", canvas).value_or(0));
    Box at = container;
    if (g != 0 || width >= 0 || height >= 0) {
      Size intrinsic = intrinsic_of_item(canvas, doc, item);
      // An axis without a gravity fills if the item sets no size on it, and otherwise starts at
      // the near edge. An item with only a width of 24 becomes a strip at the left, 24 wide and as
      // high as its container.
      if (!(g > 0 && (g & gravity::RELATIVE_HORIZONTAL_MASK)))
        g |= width < 0 ? gravity::FILL_HORIZONTAL : gravity::START;
      if (!(g > 0 && (g & gravity::VERTICAL_MASK))) g |= height < 0 ? gravity::FILL_VERTICAL : gravity::TOP;
      // With no size from the item or its drawable, the axis must fill. Adding the fill bits leads
      // apply_gravity to the case that ignores the size, so the -1 is not used as a length.
      if (width < 0 && intrinsic.width < 0) g |= gravity::FILL_HORIZONTAL;
      if (height < 0 && intrinsic.height < 0) g |= gravity::FILL_VERTICAL;
      at = apply_gravity(g, width < 0 ? intrinsic.width : width, height < 0 ? intrinsic.height : height, container);
    }
    // An item squeezed to nothing is passed over: it counts neither as drawn nor as failed, and
    // adds no padding.
    if (at.x1 <= at.x0 || at.y1 <= at.y0) continue;
    // Remembers where the item's output begins, so that a failure halfway through can be cut off
    // together with its open groups, leaving the SVG well formed for the next item.
    std::size_t mark = canvas.svg.size();
    Result<Padding> r = Padding{};
    if (auto opened = canvas.add("<g transform=\"translate(" + n(at.x0) + " " + n(at.y0) + ")\">"); !opened)
      r = std::unexpected(opened.error());
    if (r) r = draw_inner(canvas, doc, item, xml::attr::DRAWABLE, "drawable", at.x1 - at.x0, at.y1 - at.y0);
    if (r) {
      if (auto closed = canvas.add("</g>"); !closed) r = std::unexpected(closed.error());
    }
    if (!r) {
      // An error recorded as fatal on the canvas stops the whole list; any other costs only this
      // item.
      if (!canvas.fatal.empty()) return r;
      canvas.svg.resize(mark);
      ++failed;
      error = r.error();
      continue;
    }
    ++drawn;
    sum = {sum.left + r->left, sum.top + r->top, sum.right + r->right, sum.bottom + r->bottom};
    widest = {std::max(widest.left, r->left), std::max(widest.top, r->top), std::max(widest.right, r->right),
              std::max(widest.bottom, r->bottom)};
    // Without nesting, each item starts again from the list's own bounds.
    if (!nest) sum = {};
  }
  // One drawn item is enough for success. If none was drawn, the last failure is reported; a list
  // whose items were all passed over succeeds with nothing drawn.
  if (failed > 0 && drawn == 0) return std::unexpected(error);
  return nest ? sum : widest;
}

// Whether a state list item asks for a state the icon is not in. The icon is drawn in no state
// at all, so an item matches unless it needs a state to be on (StateSet.stateSetMatches with an
// empty set); android:drawable, android:id and the colour list's own attributes are not states.
bool needs_a_state(const xml::Element& item) {
  return std::any_of(item.attributes.begin(), item.attributes.end(), [&](const xml::Attribute& a) {
    // An id of 0 marks an attribute without a resource id, which cannot be recognised as a state.
    if (a.id == 0 || a.id == xml::attr::DRAWABLE || a.id == attr::ID || a.id == attr::COLOR || a.id == xml::attr::ALPHA)
      return false;
    // A state given as true has nonzero data and rules the item out; one given as false has 0,
    // which the empty state set satisfies. Colours are excluded because they too are stored as
    // integers.
    return a.value.is_int() && !a.value.is_color() && a.value.data != 0;
  });
}

// <selector>: the item StateListDrawable shows at first, the first that matches the empty state
// set. A selector of colours (res/color/, drawn as a ColorStateListDrawable) is its default colour.
Result<Padding> draw_selector(Canvas& canvas, const xml::Document& doc, const xml::Element& e, double w, double h) {
  bool colours = false, any = false;
  for (const auto& item : e.children) {
    if (doc.name(item) != "item") continue;
    any = true;
    // A single item with a colour and no drawable or child turns the whole selector into a colour
    // list.
    if (!xml::find(doc, item, xml::attr::DRAWABLE, "drawable") && item.children.empty() &&
        xml::find(doc, item, attr::COLOR, "color"))
      colours = true;
  }
  if (!any) return std::unexpected("icon: a <selector> without items");
  if (colours) {
    auto c = state_list_colour(canvas, doc, e);
    if (!c) return std::unexpected("icon: " + c.error());
    return fill_box(canvas, *c, w, h);
  }
  // Order decides: the first match is final, and if it fails to draw, later items are not tried.
  for (const auto& item : e.children)
    if (doc.name(item) == "item" && !needs_a_state(item))
      return draw_inner(canvas, doc, item, xml::attr::DRAWABLE, "drawable", w, h);
  return std::unexpected("icon: a <selector> has no item for the default state");
}

}  // namespace

// Places a w by h rectangle in the container, one axis at a time. With gravity 0x11, centre on
// both axes, a width of 24 in 0 to 108 runs from 42 to 66. A size beyond the container sticks out:
// 120 centred there runs from -6 to 114 unless the clip bit trims it.
Box apply_gravity(int g, double w, double h, const Box& c) {
  Box out;
  auto axis = [](int bits, double size, double lo, double hi, double& out_lo, double& out_hi) {
    switch (bits & 0x6) {
      case 0:
        out_lo = lo + (hi - lo - size) / 2;
        out_hi = out_lo + size;
        break;
      case 0x2:
        out_lo = lo;
        out_hi = lo + size;
        break;
      case 0x4:
        out_hi = hi;
        out_lo = hi - size;
        break;
      default:
        out_lo = lo;
        out_hi = hi;
        break;
    }
    // Clipping to the container.
    if (bits & 0x8) {
      out_lo = std::max(out_lo, lo);
      out_hi = std::min(out_hi, hi);
    }
  };
  axis(g & 0xF, w, c.x0, c.x1, out.x0, out.x1);
  axis(g >> 4 & 0xF, h, c.y0, c.y1, out.y0, out.y1);
  return out;
}

std::optional<std::pair<int, int>> bitmap_pixels(Bytes b) {
  // These readers check no bounds themselves, so each format below tests the length before it uses
  // them.
  auto be16 = [&](std::size_t at) { return b[at] << 8 | b[at + 1]; };
  auto le16 = [&](std::size_t at) { return b[at] | b[at + 1] << 8; };
  auto le24 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16; };
  std::string_view type = bitmap_type(b);
  if (type == "image/png") {
    // The signature takes 8 bytes and the first chunk's length and type 8 more, so width and
    // height lie at 16 and 20 and end at byte 24.
    if (b.size() < 24) return std::nullopt;
    auto be32 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(be16(at)) << 16 | static_cast<std::uint32_t>(be16(at + 2));
    };
    std::uint32_t w = be32(16), h = be32(20);
    // The upper limit also keeps both values within an int for the casts that follow.
    if (w == 0 || h == 0 || w > 1 << 16 || h > 1 << 16) return std::nullopt;
    return std::pair{static_cast<int>(w), static_cast<int>(h)};
  }
  if (type == "image/webp") {
    // 30 bytes cover the furthest read of the three variants, the 24-bit height at 27.
    if (b.size() < 30) return std::nullopt;
    std::string_view chunk(reinterpret_cast<const char*>(b.data() + 12), 4);
    // Lossy data carries a three-byte start code before the sizes. Each size uses the low 14 bits
    // of its field; the top two are a scaling hint and are masked off.
    if (chunk == "VP8 " && b[23] == 0x9d && b[24] == 0x01 && b[25] == 0x2a)
      return std::pair{le16(26) & 0x3fff, le16(28) & 0x3fff};
    if (chunk == "VP8L" && b[20] == 0x2f) {
      // Lossless data packs both sizes less one into 14 bits each, width lowest, so a stored 47
      // means 48.
      std::uint32_t bits = static_cast<std::uint32_t>(b[21]) | static_cast<std::uint32_t>(b[22]) << 8 |
                           static_cast<std::uint32_t>(b[23]) << 16 | static_cast<std::uint32_t>(b[24]) << 24;
      return std::pair{static_cast<int>((bits & 0x3fff) + 1), static_cast<int>((bits >> 14 & 0x3fff) + 1)};
    }
    if (chunk == "VP8X") return std::pair{le24(24) + 1, le24(27) + 1};
    return std::nullopt;
  }
  if (type == "image/jpeg") {
    // Markers up to the first frame header (SOF0..SOF15 but DHT, JPG and DAC).
    for (std::size_t at = 2; at + 9 <= b.size();) {
      // The loop condition guarantees nine bytes from here, enough for the frame header read
      // below, whose width ends at offset 8.
      if (b[at] != 0xFF) return std::nullopt;
      std::uint8_t marker = b[at + 1];
      // Extra 0xFF bytes may pad the space before a marker, so one is skipped at a time.
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        // A frame header stores the height before the width, after the marker, the length and one
        // precision byte.
        int h = be16(at + 5), w = be16(at + 7);
        if (w == 0 || h == 0) return std::nullopt;
        return std::pair{w, h};
      }
      // The stored length includes its own two bytes but not the marker's: a length of 16 moves on
      // by 18.
      at += 2 + static_cast<std::size_t>(be16(at + 2));
    }
  }
  return std::nullopt;
}

Result<Padding> draw_value(Canvas& canvas, Value v, double w, double h) {
  auto r = look_up(canvas, v);
  if (!r) return std::unexpected("icon: " + r.error());
  if (r->value.is_color()) return fill_box(canvas, r->value.data, w, h);
  if (r->value.type == value_type::STRING && canvas.table) {
    auto path = string_of(*canvas.table, r->value);
    if (!path) return std::unexpected("icon: " + path.error());
    // A string may spell out a colour instead of naming a file, so that is tried before anything
    // is loaded.
    if (auto c = parse_colour_text(*path)) return fill_box(canvas, *c, w, h);
    return draw_file(canvas, *path, w, h, r->density);
  }
  if (r->value.type == value_type::NONE) return std::unexpected("icon: a drawable is @null");
  return std::unexpected("icon: a drawable is neither a colour nor a file");
}

Result<Padding> draw_inner(Canvas& canvas, const xml::Document& doc, const xml::Element& e, std::uint32_t attr,
                           std::string_view name, double w, double h) {
  if (const xml::Attribute* a = xml::find(doc, e, attr, name)) {
    // This is literal text in the XML itself. A reference that resolves to a path is not a string
    // yet at this point and goes on to draw_value.
    if (a->value.type == value_type::STRING) return std::unexpected("icon: a drawable given as text is not drawn");
    return draw_value(canvas, a->value, w, h);
  }
  // Only the first child element is drawn; further ones are ignored.
  if (!e.children.empty()) return draw_element(canvas, doc, e.children.front(), w, h);
  return std::unexpected("icon: <" + doc.name(e).substr(0, 40) + "> has no drawable");
}

// The density goes unused because a bitmap drawn directly is stretched over the box, whatever its
// natural size. Bitmaps are recognised by their bytes before the file is read as an XML document.
Result<Padding> draw_file(Canvas& canvas, const std::string& path, double w, double h, std::uint16_t) {
  auto bytes = canvas.file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Padding{};
  if (auto type = bitmap_type(**bytes); !type.empty()) return image(canvas, **bytes, type, {0, 0, w, h});
  auto doc = canvas.document(path);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return Padding{};
  return draw_element(canvas, **doc, (*doc)->root, w, h);
}

// Every nested XML drawable passes through here, so both limits are enforced in one place. Too
// much nesting is an ordinary error, which a layer list can survive by dropping the item, while
// running out of drawables goes through the canvas's fail.
Result<Padding> draw_element(Canvas& canvas, const xml::Document& doc, const xml::Element& e, double w, double h) {
  if (canvas.depth >= MAX_DRAWABLE_DEPTH) return std::unexpected("icon: drawables nest too deeply");
  if (canvas.drawables_left == 0) return canvas.fail("icon: draws too many drawables");
  // Unlike the depth, this count is not given back on return, so it limits the total over the
  // whole canvas. The check above keeps it from going below zero.
  --canvas.drawables_left;
  Depth deeper(canvas.depth);
  std::string kind = doc.name(e);
  if (kind == "vector") {
    auto r = draw_vector(doc, e, w, h, canvas);
    if (!r) return std::unexpected(r.error());
    return Padding{};
  }
  if (kind == "inset") return draw_inset(canvas, doc, e, w, h);
  if (kind == "bitmap" || kind == "nine-patch") return draw_bitmap(canvas, doc, e, w, h);
  if (kind == "shape") return draw_shape(canvas, doc, e, w, h);
  if (kind == "layer-list") return draw_layers(canvas, doc, e, w, h, false);
  if (kind == "ripple") return draw_layers(canvas, doc, e, w, h, true);
  if (kind == "selector" || kind == "animated-selector") return draw_selector(canvas, doc, e, w, h);
  // Only the drawable being animated is drawn, as it stands at rest.
  if (kind == "animated-vector") return draw_inner(canvas, doc, e, xml::attr::DRAWABLE, "drawable", w, h);
  if (kind == "color") {
    auto c = colour_attr(canvas, doc, e, attr::COLOR, "color");
    if (!c) return std::unexpected("icon: " + c.error());
    // Without a colour attribute the value is 0, which fill_box treats as transparent and skips.
    return fill_box(canvas, c->value_or(0), w, h);
  }
  if (kind == "adaptive-icon") return std::unexpected("icon: an adaptive icon inside another drawable");
  return std::unexpected("icon: <" + kind.substr(0, 40) + "> drawables are not drawn");
}

}  // namespace voxtrel::android::apk
