// The building blocks shared by the binary XML and the resource table: chunk headers, the string
// pool and typed values.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/little_endian.hpp"
#include "base/result.hpp"

namespace voxtrel::android::apk {

// One string decoded from a pool: longer ones are refused rather than copied.
inline constexpr std::size_t MAX_STRING_BYTES = 1 << 20;

namespace chunk_type {
inline constexpr std::uint16_t STRING_POOL = 0x0001;
inline constexpr std::uint16_t TABLE = 0x0002;
inline constexpr std::uint16_t XML = 0x0003;
inline constexpr std::uint16_t XML_START_NAMESPACE = 0x0100;
inline constexpr std::uint16_t XML_END_NAMESPACE = 0x0101;
inline constexpr std::uint16_t XML_START_ELEMENT = 0x0102;
inline constexpr std::uint16_t XML_END_ELEMENT = 0x0103;
inline constexpr std::uint16_t XML_CDATA = 0x0104;
inline constexpr std::uint16_t XML_RESOURCE_MAP = 0x0180;
inline constexpr std::uint16_t TABLE_PACKAGE = 0x0200;
inline constexpr std::uint16_t TABLE_TYPE = 0x0201;
inline constexpr std::uint16_t TABLE_TYPE_SPEC = 0x0202;
}  // namespace chunk_type

struct Chunk {
  std::uint16_t type = 0;
  std::uint16_t header_size = 0;
  Bytes bytes;  // the whole chunk, header included
  Bytes body() const { return bytes.subspan(header_size); }
};

// The chunk that starts at `at`: its sizes must be sane and inside `data`.
Result<Chunk> chunk_at(Bytes data, std::size_t at);

// A string pool whose strings are decoded only when asked for, so a pool's size costs nothing
// until a string is used.
struct StringPool {
  Bytes chunk;
  std::uint32_t count = 0;
  bool utf8 = false;
  std::size_t strings_start = 0;  // offset inside chunk
  Result<std::string> at(std::uint32_t index) const;
  // The string, or "" when the index or the string is bad (names compared against known ones).
  std::string get(std::uint32_t index) const;
};
Result<StringPool> read_string_pool(const Chunk& chunk);

// A typed value as the binary formats store it.
namespace value_type {
inline constexpr std::uint8_t NONE = 0x00;
inline constexpr std::uint8_t REFERENCE = 0x01;
inline constexpr std::uint8_t ATTRIBUTE = 0x02;
inline constexpr std::uint8_t STRING = 0x03;
inline constexpr std::uint8_t FLOAT = 0x04;
inline constexpr std::uint8_t DIMENSION = 0x05;
inline constexpr std::uint8_t FRACTION = 0x06;
inline constexpr std::uint8_t DYNAMIC_REFERENCE = 0x07;
inline constexpr std::uint8_t DYNAMIC_ATTRIBUTE = 0x08;
inline constexpr std::uint8_t INT_DEC = 0x10;
inline constexpr std::uint8_t INT_HEX = 0x11;
inline constexpr std::uint8_t INT_BOOLEAN = 0x12;
inline constexpr std::uint8_t FIRST_COLOR = 0x1c;
inline constexpr std::uint8_t LAST_COLOR = 0x1f;
}  // namespace value_type

struct Value {
  std::uint8_t type = value_type::NONE;
  std::uint32_t data = 0;
  bool is_reference() const { return type == value_type::REFERENCE || type == value_type::DYNAMIC_REFERENCE; }
  bool is_attribute() const { return type == value_type::ATTRIBUTE || type == value_type::DYNAMIC_ATTRIBUTE; }
  bool is_color() const { return type >= value_type::FIRST_COLOR && type <= value_type::LAST_COLOR; }
  bool is_int() const { return type >= value_type::INT_DEC && type <= value_type::LAST_COLOR; }
  bool operator==(const Value&) const = default;
};

// The 8-byte value record (size, zero, type, data) at `at`.
std::optional<Value> value_at(Bytes b, std::size_t at);

// A dimension's size in its unit (dp, px, sp...: the unit is not converted) and a fraction's
// ratio (0.16 for "16%").
float complex_number(std::uint32_t data);
float as_float(std::uint32_t data);

}  // namespace voxtrel::android::apk
