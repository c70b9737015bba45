// Vector drawables as SVG. Nothing from the file is copied into the SVG: every element and
// attribute is written here, numbers and colours are formatted here, and path data is parsed and
// written again, so an APK cannot put mark-up into what the page shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "android/apk/chunk.hpp"
#include "android/apk/resources.hpp"
#include "android/apk/xml.hpp"

namespace voxtrel::android::apk {

// Path segments one icon may draw, and the size of the SVG it may become.
inline constexpr std::size_t MAX_PATH_SEGMENTS = 100'000;
inline constexpr std::size_t MAX_SVG_BYTES = 4 << 20;

// The SVG being written, with what it may still spend.
struct Canvas {
  const ResourceTable* table = nullptr;
  Target target;
  std::string svg;
  int next_id = 0;
  std::size_t segments_left = MAX_PATH_SEGMENTS;

  std::string new_id(std::string_view kind) { return std::string(kind) + std::to_string(next_id++); }
  Result<void> add(std::string_view text);
};

// A number as SVG writes it ("1.5", "-2", "1e-07"); NaN and infinities never get here.
std::string svg_number(double n);
// "#rrggbb" of an ARGB colour; its alpha is separate.
std::string svg_colour(std::uint32_t argb);

// Android path data as SVG path data, parsed and written again. Each segment costs one of
// `segments_left`.
Result<std::string> svg_path(std::string_view path_data, std::size_t& segments_left);

// The size a vector asks for, in dp.
struct Size {
  double width = 0, height = 0;
};
Result<Size> vector_size(const xml::Document& doc, const xml::Element& vector);

// Draws a <vector> to fill the box (0,0)-(width,height) of the canvas's current user space.
Result<void> draw_vector(const xml::Document& doc, const xml::Element& vector, double width, double height, Canvas& canvas);

// Attribute values as numbers and colours, looked up through references and the theme.
struct Number {
  double value = 0;
  bool fraction = false;  // "16%": a share of something, not a size
};
std::optional<Number> attribute_number(const xml::Document& doc, const xml::Attribute& a, const Canvas& canvas);
std::optional<double> number_attr(const xml::Document& doc, const xml::Element& e, std::uint32_t id, std::string_view name,
                                  const Canvas& canvas);
// An absent attribute is nullopt; one that cannot be drawn (a colour list, a gradient, a theme
// attribute without a value) is an error.
Result<std::optional<std::uint32_t>> colour_attr(const xml::Document& doc, const xml::Element& e, std::uint32_t id,
                                                 std::string_view name, const Canvas& canvas);

}  // namespace voxtrel::android::apk
