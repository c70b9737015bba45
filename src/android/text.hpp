// Text rules shared by the Android parsers: trimming, lines, decimal numbers, lossy UTF-8 and
// the full Unicode case mappings used for display names and their sort order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::android::text {

// White space as Unicode defines it, at both ends.
std::string_view trim(std::string_view s);

// Lines split at line feeds, each without its line feed and without one carriage return before
// it. A trailing line feed gives no extra empty line.
std::vector<std::string_view> lines(std::string_view s);

// An optional "+" then only the digits 0 to 9, fitting in 64 bits; anything else reads as 0.
std::uint64_t read_decimal(std::string_view s);

// Bytes as UTF-8, each invalid sequence (its longest valid-looking start) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string bytes);

// The full Unicode mappings, independent of the process locale. Input must be valid UTF-8.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// The first character (code point) of valid UTF-8 text, and the rest after it.
std::pair<std::string_view, std::string_view> split_first_char(std::string_view utf8);

}  // namespace voxtrel::android::text
