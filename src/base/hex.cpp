#include "base/hex.hpp"

namespace voxtrel {

namespace {
constexpr char DIGITS[] = "0123456789abcdef";
}

std::string hex_digits(std::uint64_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits > 0 ? digits : 0), '0');
  for (auto it = out.rbegin(); it != out.rend(); ++it, value >>= 4) *it = DIGITS[value & 0xF];
  return out;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
  }
  return out;
}

std::string hex_bytes(std::string_view bytes) {
  return hex_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace voxtrel
