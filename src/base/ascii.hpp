// Plain-ASCII character classes for text from peers. The <cctype> functions follow the process
// locale, which GTK sets from the user's language inside the window: a byte above 0x7F may then
// count as a letter, and 'I' may lower to something other than 'i'. Peer text is protocol text,
// so it is always classified as ASCII, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace voxtrel::ascii {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z change; every other byte, UTF-8 included, is kept as it is.
inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

}  // namespace voxtrel::ascii
