// The text rules every Android parser stands on: lossy UTF-8 decoding of a command's output,
// trimming, lines, decimal numbers, case mapping and display names.
#include <charconv>

#include "android/packages.hpp"
#include "android/text.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw = fuzz::bytes_of(data, size);
  std::string decoded = text::decode_utf8_lossy(std::string(raw));
  FUZZ_CHECK(fuzz::valid_utf8(decoded));
  FUZZ_CHECK(text::decode_utf8_lossy(decoded) == decoded);
  if (fuzz::valid_utf8(raw)) FUZZ_CHECK(decoded == raw);

  std::string_view trimmed = text::trim(decoded);
  FUZZ_CHECK(decoded.find(trimmed) != std::string::npos);
  FUZZ_CHECK(text::trim(trimmed) == trimmed);
  FUZZ_CHECK(text::trim(raw).size() <= raw.size());

  std::size_t feeds = 0;
  for (char c : raw) feeds += c == '\n';
  auto lines = text::lines(raw);
  FUZZ_CHECK(lines.size() == feeds + (!raw.empty() && !raw.ends_with('\n') ? 1 : 0));
  for (auto line : lines) FUZZ_CHECK(line.find('\n') == std::string_view::npos);

  std::string_view digits = raw.starts_with('+') ? raw.substr(1) : raw;
  std::uint64_t expected = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  bool whole = ec == std::errc() && end == digits.data() + digits.size() && !digits.starts_with('-');
  FUZZ_CHECK(text::read_decimal(raw) == (whole ? expected : 0));

  std::string lower = text::to_lower(decoded), upper = text::to_upper(decoded);
  FUZZ_CHECK(fuzz::valid_utf8(lower) && fuzz::valid_utf8(upper));
  auto [first, rest] = text::split_first_char(decoded);
  FUZZ_CHECK(std::string(first) + std::string(rest) == decoded);
  FUZZ_CHECK(decoded.empty() || fuzz::valid_utf8(first));
  FUZZ_CHECK(fuzz::valid_utf8(pretty(decoded)));
  return 0;
}
