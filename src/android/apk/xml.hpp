// Binary XML as an APK stores it (the manifest, drawables): a tree of elements whose names and
// strings stay in the file's string pool until asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "android/apk/chunk.hpp"

namespace voxtrel::android::apk::xml {

inline constexpr std::size_t MAX_DEPTH = 64;
inline constexpr std::size_t MAX_ELEMENTS = 100'000;
inline constexpr std::size_t MAX_ATTRIBUTES = 500'000;

inline constexpr std::uint32_t NO_STRING = 0xFFFFFFFF;
inline constexpr std::string_view ANDROID_NAMESPACE = "http://schemas.android.com/apk/res/android";

struct Attribute {
  std::uint32_t ns = NO_STRING;
  std::uint32_t name = NO_STRING;
  std::uint32_t raw = NO_STRING;  // the text as written, when kept
  std::uint32_t id = 0;           // the attribute's resource id, 0 when the file maps none
  Value value;                    // for a string, data is its index in the pool
};

struct Element {
  std::uint32_t ns = NO_STRING;
  std::uint32_t name = NO_STRING;
  std::vector<Attribute> attributes;
  std::vector<Element> children;
};

// A parsed document: it views the bytes it was read from, which must outlive it.
struct Document {
  StringPool strings;
  Element root;
  std::string string(std::uint32_t index) const { return index == NO_STRING ? std::string() : strings.get(index); }
  std::string name(const Element& e) const { return string(e.name); }
};

Result<Document> read(Bytes bytes);

// The attribute known by its resource id (or, in a file that maps no ids, by its android: name).
const Attribute* find(const Document& doc, const Element& e, std::uint32_t id, std::string_view name);
// An attribute's string: the typed string, else the raw text.
std::string text(const Document& doc, const Attribute& a);

// Resource ids of the framework attributes read here.
namespace attr {
inline constexpr std::uint32_t LABEL = 0x01010001;
inline constexpr std::uint32_t ICON = 0x01010002;
inline constexpr std::uint32_t NAME = 0x01010003;
inline constexpr std::uint32_t THEME = 0x01010000;
inline constexpr std::uint32_t ROUND_ICON = 0x0101052c;
inline constexpr std::uint32_t VERSION_NAME = 0x0101021c;
inline constexpr std::uint32_t TARGET_ACTIVITY = 0x01010202;
inline constexpr std::uint32_t ENABLED = 0x0101000e;
inline constexpr std::uint32_t WIDTH = 0x01010159;
inline constexpr std::uint32_t HEIGHT = 0x01010155;
inline constexpr std::uint32_t VIEWPORT_WIDTH = 0x01010402;
inline constexpr std::uint32_t VIEWPORT_HEIGHT = 0x01010403;
inline constexpr std::uint32_t PATH_DATA = 0x01010405;
inline constexpr std::uint32_t FILL_COLOR = 0x01010404;
inline constexpr std::uint32_t STROKE_COLOR = 0x01010406;
inline constexpr std::uint32_t STROKE_WIDTH = 0x01010407;
inline constexpr std::uint32_t FILL_ALPHA = 0x010104cc;
inline constexpr std::uint32_t STROKE_ALPHA = 0x010104cb;
inline constexpr std::uint32_t FILL_TYPE = 0x0101051e;
inline constexpr std::uint32_t ALPHA = 0x0101031f;
inline constexpr std::uint32_t ROTATION = 0x01010326;
inline constexpr std::uint32_t PIVOT_X = 0x010101b5;
inline constexpr std::uint32_t PIVOT_Y = 0x010101b6;
inline constexpr std::uint32_t SCALE_X = 0x01010324;
inline constexpr std::uint32_t SCALE_Y = 0x01010325;
inline constexpr std::uint32_t TRANSLATE_X = 0x0101045a;
inline constexpr std::uint32_t TRANSLATE_Y = 0x0101045b;
inline constexpr std::uint32_t TRIM_PATH_START = 0x01010408;
inline constexpr std::uint32_t TRIM_PATH_END = 0x01010409;
inline constexpr std::uint32_t TRIM_PATH_OFFSET = 0x0101040a;
inline constexpr std::uint32_t STROKE_LINE_CAP = 0x0101040b;
inline constexpr std::uint32_t STROKE_LINE_JOIN = 0x0101040c;
inline constexpr std::uint32_t STROKE_MITER_LIMIT = 0x0101040d;
inline constexpr std::uint32_t TINT = 0x01010121;
inline constexpr std::uint32_t DRAWABLE = 0x01010199;
inline constexpr std::uint32_t INSET = 0x010104b5;
inline constexpr std::uint32_t INSET_LEFT = 0x010101b7;
inline constexpr std::uint32_t INSET_RIGHT = 0x010101b8;
inline constexpr std::uint32_t INSET_TOP = 0x010101b9;
inline constexpr std::uint32_t INSET_BOTTOM = 0x010101ba;
inline constexpr std::uint32_t SRC = 0x01010119;
}  // namespace attr

}  // namespace voxtrel::android::apk::xml
