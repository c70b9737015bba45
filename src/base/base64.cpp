#include "base/base64.hpp"

#include <array>

#include <openssl/evp.h>

namespace voxtrel {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i)
    t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // and the NUL OpenSSL writes
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written > 0 ? written : 0));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string data_url(std::string_view type, std::span<const std::uint8_t> bytes) {
  return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
}
std::string data_url(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
}

// By hand: OpenSSL's EVP_DecodeBlock stops at a line break inside the text and counts the
// padding as bytes.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static constexpr auto TABLE = decoding_table();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int have = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      if (++padding > 2 || have < 2) return std::nullopt;
      group <<= 6;
      ++have;
    } else {
      const auto v = TABLE[static_cast<unsigned char>(c)];
      if (v < 0 || padding > 0) return std::nullopt;  // data after padding
      group = group << 6 | static_cast<std::uint32_t>(v);
      ++have;
    }
    if (have == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
      if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      have = 0;
    }
  }
  if (have != 0) return std::nullopt;
  return out;
}

}  // namespace voxtrel
