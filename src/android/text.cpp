#include "android/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace voxtrel::android::text {

namespace {

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one code point at `i` of valid-or-not UTF-8; -1 for an invalid sequence.
UChar32 next_at(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

UChar32 previous_at(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
  return c;
}

using CaseMap = std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>;

// Root locale: the result never depends on the user's language settings.
const UCaseMap* root_case_map() {
  static const CaseMap map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return CaseMap(ucasemap_open("", 0, &status), &ucasemap_close);
  }();
  return map.get();
}

template <class Mapper>
std::string map_case(std::string_view utf8, Mapper mapper) {
  const UCaseMap* map = root_case_map();
  if (map == nullptr || utf8.empty()) return std::string(utf8);
  std::string out(utf8.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapper(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                       static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(utf8);
}

}  // namespace

std::string_view trim(std::string_view s) {
  int32_t begin = 0;
  while (begin < static_cast<int32_t>(s.size())) {
    int32_t at = begin;
    UChar32 c = next_at(s, at);
    if (c < 0 || !is_space(static_cast<char32_t>(c))) break;
    begin = at;
  }
  int32_t end = static_cast<int32_t>(s.size());
  while (end > begin) {
    int32_t at = end;
    UChar32 c = previous_at(s, at);
    if (c < 0 || !is_space(static_cast<char32_t>(c))) break;
    end = at;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));  // a last line without a line feed keeps a lone "\r"
      break;
    }
    std::string_view line = s.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::uint64_t read_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char ch : s) {
    if (ch < '0' || ch > '9') return 0;
    auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (max - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::string decode_utf8_lossy(std::string bytes) {
  // Valid text, by far the usual case, is handed back without a copy.
  const auto size = static_cast<int32_t>(bytes.size());
  int32_t valid = 0;
  while (valid < size) {
    if (static_cast<unsigned char>(bytes[static_cast<std::size_t>(valid)]) < 0x80) {
      ++valid;
      continue;
    }
    int32_t at = valid;
    if (next_at(bytes, at) < 0) break;
    valid = at;
  }
  if (valid == size) return bytes;

  std::string out(bytes, 0, static_cast<std::size_t>(valid));
  int32_t i = valid;
  while (i < size) {
    int32_t start = i;
    UChar32 c = next_at(bytes, i);
    if (c < 0) {
      // U8_NEXT skips the longest start of a valid sequence: one replacement for all of it.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

namespace {
bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
}  // namespace

// ASCII text maps the same under every Unicode rule; most app names are ASCII.
std::string to_lower(std::string_view utf8) {
  if (!is_ascii(utf8)) return map_case(utf8, ucasemap_utf8ToLower);
  std::string out(utf8);
  for (char& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper(std::string_view utf8) {
  if (!is_ascii(utf8)) return map_case(utf8, ucasemap_utf8ToUpper);
  std::string out(utf8);
  for (char& c : out) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::pair<std::string_view, std::string_view> split_first_char(std::string_view utf8) {
  if (utf8.empty()) return {utf8, utf8};
  int32_t i = 0;
  next_at(utf8, i);
  return {utf8.substr(0, static_cast<std::size_t>(i)), utf8.substr(static_cast<std::size_t>(i))};
}

}  // namespace voxtrel::android::text
