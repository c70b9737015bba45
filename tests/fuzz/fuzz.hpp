// Shared by the fuzz targets: the input as text, checks that turn a broken rule into a finding,
// and cutting an input into the framed messages a peer sends one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::fuzz {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* what, const char* file, int line, std::string_view detail = {}) {
  std::fprintf(stderr, "%s:%d: check failed: %s", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, " (%.*s)", static_cast<int>(detail.size()), detail.data());
  std::fputc('\n', stderr);
  std::abort();
}

// A rule the code under test must keep whatever the input; a broken one stops the run.
#define FUZZ_CHECK(condition) \
  ((condition) ? void() : ::voxtrel::fuzz::fail(#condition, __FILE__, __LINE__))
#define FUZZ_CHECK_TEXT(condition, text) \
  ((condition) ? void() : ::voxtrel::fuzz::fail(#condition, __FILE__, __LINE__, (text)))

// An error the user sees is one line of text.
inline bool one_line(std::string_view text) {
  return !text.empty() && text.find_first_of("\r\n") == std::string_view::npos;
}

// Whether the bytes are well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
inline bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < LEAST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Messages behind a 4-byte big-endian length, as lockdown and its services send them, in order.
// A last message cut short is given as far as it goes, as a reader would meet it.
struct Frame {
  std::string_view header;   // the 4 length bytes
  std::string_view message;  // what followed, at most the announced length
};
inline std::vector<Frame> frames_of(std::string_view bytes) {
  std::vector<Frame> frames;
  while (bytes.size() >= 4) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    std::string_view rest = bytes.substr(4);
    std::string_view message = rest.substr(0, length);
    frames.push_back({bytes.substr(0, 4), message});
    bytes = rest.substr(message.size());
  }
  return frames;
}

}  // namespace voxtrel::fuzz
