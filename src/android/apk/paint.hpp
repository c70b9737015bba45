// What shapes are filled and stroked with: a colour, the default colour of a colour state list,
// or a gradient; looked up through references, the theme and the framework's colours, and
// written as SVG paint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/apk/vector.hpp"

namespace voxtrel::android::apk {

// Colour lists naming colour lists.
inline constexpr int MAX_COLOUR_NESTING = 4;
// Stops of one gradient, and the wedges a sweep gradient is drawn with.
inline constexpr std::size_t MAX_GRADIENT_STOPS = 64;
inline constexpr int SWEEP_WEDGES = 72;

namespace gradient_type {
inline constexpr int LINEAR = 0;
inline constexpr int RADIAL = 1;
inline constexpr int SWEEP = 2;
}  // namespace gradient_type

struct Stop {
  double offset = 0;
  std::uint32_t argb = 0;
};

// A gradient in the user space of what it paints.
struct Gradient {
  int type = gradient_type::LINEAR;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // linear: from, to
  double cx = 0, cy = 0, radius = 0;      // radial and sweep
  int tile = 0;                           // 0 clamp, 1 repeat, 2 mirror (linear and radial)
  std::vector<Stop> stops;
};

struct Paint {
  enum class Kind { NONE, COLOUR, GRADIENT } kind = Kind::NONE;
  std::uint32_t argb = 0;
  Gradient gradient;
};

// A value followed through references (into the framework's colours too) and theme attributes,
// with the density of the entry it came from.
struct Resolved {
  Value value;
  std::uint16_t density = 0;
};
Result<Resolved> look_up(const Canvas& canvas, Value value);

// An attribute as paint: absent or @null is none; a file still to be fetched is none for now
// (and listed in the canvas's needs). A gradient is refused where only a colour may stand.
Result<Paint> paint_attr(Canvas& canvas, const xml::Document& doc, const xml::Element& e, std::uint32_t id,
                         std::string_view name, bool gradient_allowed = true);
// An attribute that must be one colour (a colour state list gives its default colour).
Result<std::optional<std::uint32_t>> colour_attr(Canvas& canvas, const xml::Document& doc, const xml::Element& e,
                                                 std::uint32_t id, std::string_view name);

// The default colour of a colour state list (<selector> of <item android:color>).
Result<std::uint32_t> state_list_colour(Canvas& canvas, const xml::Document& doc, const xml::Element& selector,
                                        int nesting = 0);

// A gradient's colour at t in [0, 1].
std::uint32_t gradient_colour_at(const std::vector<Stop>& stops, double t);

// How a shape is painted.
struct Painting {
  Paint fill;
  double fill_opacity = 1;
  bool even_odd = false;
  Paint stroke;
  double stroke_opacity = 1;
  double stroke_width = 0;
  std::string stroke_style;  // further stroke attributes, written here (caps, joins, dashes)
};

// Writes the shape (an SVG element's name and geometry, written by the caller from numbers:
// `rect x="0" ...`), filled and stroked. `extent` holds the shape: sweeps are drawn over it.
Result<void> draw_painted(Canvas& canvas, std::string_view shape, const Painting& painting, const Box& extent);

}  // namespace voxtrel::android::apk
