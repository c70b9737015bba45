#include "voxtrel_cli_text.hpp"

#include <cstdint>
#include <utility>

namespace voxtrel::cli {

namespace {

// The code point of a valid UTF-8 sequence at the start of `s` and its length; length 0 when
// the sequence is not valid.
std::pair<char32_t, std::size_t> decode(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = b(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) len = 2, cp = lead & 0x1F, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3, cp = lead & 0x0F, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4, cp = lead & 0x07, min = 0x10000;
  else return {0, 0};
  if (s.size() < len) return {0, 0};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Lower-case hex of `value`, at least `digits` digits.
std::string hex(std::uint32_t value, int digits) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdef"[value & 0xF]);
    value >>= 4;
  } while (value != 0 || static_cast<int>(out.size()) < digits);
  return out;
}

// What terminal_json passes on as it is, a run at a time: printable ASCII and the line feed.
constexpr bool is_plain_ascii(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\n'; }

constexpr bool is_c1_or_bidi(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string terminal_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto [cp, len] = decode(text);
    if (len == 0 || cp < 0x20 || cp == 0x7F) {
      out += "\\x" + hex(static_cast<std::uint8_t>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (is_c1_or_bidi(cp)) out += "\\u{" + hex(cp, 1) + "}";
    else out += text.substr(0, len);
    text.remove_prefix(len);
  }
  return out;
}

std::string terminal_json(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  while (!json.empty()) {
    // Printable ASCII, nearly all of a listing, goes across a run at a time.
    std::size_t plain = 0;
    while (plain < json.size() && is_plain_ascii(static_cast<unsigned char>(json[plain]))) ++plain;
    if (plain > 0) {
      out.append(json.substr(0, plain));
      json.remove_prefix(plain);
      continue;
    }
    auto [cp, len] = decode(json);
    if (len == 0) {
      out += "\\ufffd";  // dump writes valid UTF-8; a stray byte still never reaches the terminal
      json.remove_prefix(1);
      continue;
    }
    if (cp == 0x7F || is_c1_or_bidi(cp)) out += "\\u" + hex(cp, 4);
    else if (cp < 0x20 && cp != '\n') out += "\\u" + hex(cp, 4);
    else out += json.substr(0, len);
    json.remove_prefix(len);
  }
  return out;
}

}  // namespace voxtrel::cli
