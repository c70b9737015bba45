// Vector drawables as SVG. Nothing from the file is copied into the SVG: every element and
// attribute is written here, numbers and colours are formatted here, and path data is parsed and
// written again, so an APK cannot put mark-up into what the page shows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/apk/chunk.hpp"
#include "android/apk/resources.hpp"
#include "android/apk/xml.hpp"

namespace voxtrel::android::apk {

// Path segments one icon may draw, and the size of the SVG it may become.
inline constexpr std::size_t MAX_PATH_SEGMENTS = 100'000;
inline constexpr std::size_t MAX_SVG_BYTES = 4 << 20;
// Drawables one icon may draw in all: a layer list that names itself several times would
// otherwise multiply its work at every level.
inline constexpr std::size_t MAX_DRAWABLES = 256;
// Files one icon may pull in (layers, insets, gradients, colour lists), and how deep drawables
// may nest inside drawables (an adaptive icon's inset of a vector is three).
inline constexpr std::size_t MAX_ICON_FILES = 16;
inline constexpr int MAX_DRAWABLE_DEPTH = 4;

// Files fetched from the APK so far, by their path in it.
using Files = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// A rectangle in the current user space.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The SVG being written, with what it may still spend and the files it came to.
struct Canvas {
  const ResourceTable* table = nullptr;
  Target target;
  const Files* files = nullptr;
  std::string svg;
  int next_id = 0;
  std::size_t segments_left = MAX_PATH_SEGMENTS;
  std::size_t drawables_left = MAX_DRAWABLES;
  int depth = 0;
  std::vector<std::string> needs;                               // files to fetch before the icon can be drawn
  std::vector<std::string> used;                                // every file the icon came to
  std::map<std::string, xml::Document, std::less<>> documents;  // parsed once, viewing `files`
  // A bound was crossed: the whole icon fails with this, not only the part being drawn.
  std::string fatal;

  std::string new_id(std::string_view kind) { return std::string(kind) + std::to_string(next_id++); }
  Result<void> add(std::string_view text);
  std::unexpected<std::string> fail(std::string message);
  // A file's bytes; nullopt while it is still to be fetched (it is then listed in `needs`).
  Result<std::optional<Bytes>> file(const std::string& path);
  // A binary XML file parsed; nullptr while it is still to be fetched.
  Result<const xml::Document*> document(const std::string& path);
};

// A number as SVG writes it ("1.5", "-2", "1e-07"); NaN and infinities never get here.
std::string svg_number(double n);
// "#rrggbb" of an ARGB colour; its alpha is separate.
std::string svg_colour(std::uint32_t argb);

// Android path data as SVG path data, parsed and written again. Each segment costs one of
// `segments_left`. `extent`, when given, receives a box that holds the whole path.
Result<std::string> svg_path(std::string_view path_data, std::size_t& segments_left, Box* extent = nullptr);

// The size a vector asks for, in dp.
struct Size {
  double width = 0, height = 0;
};
Result<Size> vector_size(const xml::Document& doc, const xml::Element& vector);

// Draws a <vector> to fill the box (0,0)-(width,height) of the canvas's current user space. A
// path that cannot be drawn is left out; only a vector none of whose paths draw is an error.
Result<void> draw_vector(const xml::Document& doc, const xml::Element& vector, double width, double height, Canvas& canvas);

// Attribute values as numbers, looked up through references and the theme.
struct Number {
  double value = 0;
  bool fraction = false;  // "16%": a share of something, not a size
  bool parent = false;    // "16%p": a share of the parent
  std::uint8_t unit = 1;  // a dimension's unit (0 px, 1 dp, 2 sp, 3 pt, 4 in, 5 mm); 1 for plain numbers
};
std::optional<Number> attribute_number(const xml::Document& doc, const xml::Attribute& a, const Canvas& canvas);
std::optional<double> number_attr(const xml::Document& doc, const xml::Element& e, std::uint32_t id, std::string_view name,
                                  const Canvas& canvas);
// A dimension attribute in dp (pixels are of the canvas's density); fractions are of `whole`.
std::optional<double> dimension_attr(const xml::Document& doc, const xml::Element& e, std::uint32_t id,
                                     std::string_view name, const Canvas& canvas, double whole = 0);
// A colour given as text ("#rgb", "#argb", "#rrggbb", "#aarrggbb").
std::optional<std::uint32_t> parse_colour_text(std::string_view s);

}  // namespace voxtrel::android::apk
