#include <gtest/gtest.h>

#include "android/text.hpp"
#include "base/display_name.hpp"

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

namespace voxtrel {
namespace {

TEST(DisplayName, TakesOutControlsAndDirectionOverridesAndCutsOnACharacter) {
  const std::string a200(MAX_NAME_CHARS, 'a');
  const std::string e200 = [] {
    std::string s;
    for (std::size_t i = 0; i < MAX_NAME_CHARS; ++i) s += "\xC3\xA9";  // é, two bytes
    return s;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"Atlas", "Atlas"},
      {"", ""},
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      // C0 controls go; those that break text become a space.
      {"a\x1b]52;c;SGk=\x07z", "a]52;c;SGk=z"},
      {std::string("a\0b", 3), "ab"},
      {"two\nlines\r\tend", "two lines  end"},
      {"del\x7f", "del"},
      // C1 controls (as UTF-8), line and paragraph separators.
      {"a\xC2\x80"
       "b\xC2\x9B"
       "c\xC2\x9F"
       "d\xC2\xA0"
       "e",
       "abcd\xC2\xA0"
       "e"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a b c"},
      // Each embedding, override and isolate; the marks LRM and RLM stay.
      {"1\xE2\x80\xAA"
       "2\xE2\x80\xAB"
       "3\xE2\x80\xAC"
       "4\xE2\x80\xAD"
       "5\xE2\x80\xAE"
       "6",
       "123456"},
      {"1\xE2\x81\xA6"
       "2\xE2\x81\xA7"
       "3\xE2\x81\xA8"
       "4\xE2\x81\xA9"
       "5",
       "12345"},
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoicefdp.exe"},
      {"a\xE2\x80\x8E"
       "b\xE2\x80\x8F",
       "a\xE2\x80\x8E"
       "b\xE2\x80\x8F"},
      // Invalid UTF-8: one replacement character a bad byte; an 8-bit CSI never gets through.
      {"a\x9b"
       "31m",
       "a\xEF\xBF\xBD"
       "31m"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // The cut counts characters, not bytes, and never splits one.
      {a200 + "b", a200},
      {e200 + "\xC3\xA9", e200},
      {std::string(MAX_NAME_CHARS - 1, 'a') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       std::string(MAX_NAME_CHARS - 1, 'a') + "\xF0\x9F\x98\x80"},
      // Dropped characters do not count towards the length.
      {std::string(50, '\x1b') + a200, a200},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(clean_display_name(input), expected) << input;
}

}  // namespace
}  // namespace voxtrel
