// Little-endian numbers in byte strings (zip, Android's binary XML and resource tables, ADB
// messages): reads that check the end of the data, and writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace voxtrel {

using Bytes = std::span<const std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

inline bool fits(Bytes b, std::size_t at, std::size_t length) { return at <= b.size() && b.size() - at >= length; }

// Callers check the range first (fits); these read without a check.
inline std::uint16_t u16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
inline std::uint32_t u32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint64_t u64(Bytes b, std::size_t at) {
  return u32(b, at) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

// Nothing past the end.
inline std::optional<std::uint8_t> u8_at(Bytes b, std::size_t at) {
  if (at >= b.size()) return std::nullopt;
  return b[at];
}
inline std::optional<std::uint16_t> u16_at(Bytes b, std::size_t at) {
  if (!fits(b, at, 2)) return std::nullopt;
  return u16(b, at);
}
inline std::optional<std::uint32_t> u32_at(Bytes b, std::size_t at) {
  if (!fits(b, at, 4)) return std::nullopt;
  return u32(b, at);
}

inline void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace voxtrel
