#include "base/display_name.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace voxtrel {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The code point at the start of `s` and its length in bytes; an invalid sequence reads as
// U+FFFD one byte long, so the next byte starts afresh.
std::pair<char32_t, std::size_t> next_char(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = b(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) len = 2, cp = lead & 0x1F, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3, cp = lead & 0x0F, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4, cp = lead & 0x07, min = 0x10000;
  else return {REPLACEMENT, 1};
  if (s.size() < len) return {REPLACEMENT, 1};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {REPLACEMENT, 1};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {REPLACEMENT, 1};
  return {cp, len};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr bool breaks_text(char32_t cp) {
  return cp == '\t' || cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029;
}
constexpr bool dropped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string clean_display_name(std::string_view utf8) {
  std::string out;
  out.reserve(std::min(utf8.size(), MAX_NAME_CHARS * 4));
  std::size_t chars = 0;
  while (!utf8.empty() && chars < MAX_NAME_CHARS) {
    auto [cp, len] = next_char(utf8);
    utf8.remove_prefix(len);
    if (breaks_text(cp)) cp = ' ';
    else if (dropped(cp)) continue;
    append_utf8(out, cp);
    ++chars;
  }
  return out;
}

}  // namespace voxtrel
