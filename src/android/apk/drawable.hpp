// Drawables of every kind an icon is made of, drawn as SVG into a box of the canvas's current
// user space: vectors, bitmaps (by their gravity), shapes, layer lists, insets, state lists (their
// default item), colours. A part that cannot be drawn is left out where Android would still show
// the rest (a path, a layer); a drawable none of whose parts draw is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "android/apk/vector.hpp"
#include "android/apk/xml.hpp"

namespace voxtrel::android::apk {

// What a drawable asks the drawables after it in a layer list to stay clear of (its padding).
struct Padding {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// Draws the drawable a file holds (a bitmap, or binary XML) to fill (0,0)-(width,height).
// `density` is that of the resource entry the path came from (it sizes bitmaps).
Result<Padding> draw_file(Canvas& canvas, const std::string& path, double width, double height,
                          std::uint16_t density = 0);
// Draws an element (the root of a drawable file, or one written inside another).
Result<Padding> draw_element(Canvas& canvas, const xml::Document& doc, const xml::Element& e, double width,
                             double height);
// A drawable given as an attribute's value: a colour, or a reference to a colour or a file.
Result<Padding> draw_value(Canvas& canvas, Value value, double width, double height);
// An element's drawable: its `attr` attribute (android:drawable), else its first child element.
Result<Padding> draw_inner(Canvas& canvas, const xml::Document& doc, const xml::Element& e, std::uint32_t attr,
                           std::string_view name, double width, double height);

// A bitmap's size in pixels from its header (PNG, WebP, JPEG).
std::optional<std::pair<int, int>> bitmap_pixels(Bytes bytes);

// Where Gravity.apply (AOSP core/java/android/view/Gravity.java, left to right) puts an object
// of w by h in the box.
Box apply_gravity(int gravity, double w, double h, const Box& container);

}  // namespace voxtrel::android::apk
