#include <gtest/gtest.h>

#include "android/text.hpp"

namespace voxtrel::android::text {
namespace {

TEST(AndroidText, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\r\n abc \u00A0\u3000"), "abc");
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim(" \n "), "");
}

TEST(AndroidText, SplitsLinesDroppingTheCarriageReturnBeforeEachLineFeed) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(lines("a\r\nb\n\nc"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(lines("a\n"), (V{"a"}));
  EXPECT_EQ(lines("a\r\r\nb\r"), (V{"a\r", "b\r"}));
  EXPECT_EQ(lines(""), V{});
}

TEST(AndroidText, ReadsDecimalsOrZero) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"123", 123}, {"+7", 7}, {"", 0}, {"+", 0}, {"-1", 0}, {" 1", 0}, {"1.5", 0}, {"0x10", 0},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}};
  for (auto [input, expected] : cases) EXPECT_EQ(read_decimal(input), expected) << input;
}

TEST(AndroidText, ReplacesEachInvalidSequenceWithOneReplacementCharacter) {
  EXPECT_EQ(decode_utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(decode_utf8_lossy("a\xE2\x82" "b"), "a\uFFFD" "b");
  EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");
}

TEST(AndroidText, MapsCaseFullyWhateverTheLocale) {
  EXPECT_EQ(to_lower("ÄBC \u0130"), "äbc i\u0307");  // dotted capital I keeps its dot
  EXPECT_EQ(to_upper("\u00DF"), "SS");
  EXPECT_EQ(to_upper("\uFB01"), "FI");
  auto [first, rest] = split_first_char("\u00E9cole");
  EXPECT_EQ(first, "\u00E9");
  EXPECT_EQ(rest, "cole");
}

}  // namespace
}  // namespace voxtrel::android::text
