#include <gtest/gtest.h>

#include <string_view>

#include "base/ascii.hpp"

namespace voxtrel::ascii {
namespace {

constexpr std::string_view DIGITS = "0123456789";
constexpr std::string_view UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view SPACE = " \t\n\v\f\r";

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// Every byte value, UTF-8 lead and continuation bytes included, against the sets spelled out.
TEST(Ascii, ClassifiesEveryByteAsAsciiOnly) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(is_digit(c), in(DIGITS, c));
    EXPECT_EQ(is_alpha(c), in(UPPER, c) || in(LOWER, c));
    EXPECT_EQ(is_alnum(c), in(UPPER, c) || in(LOWER, c) || in(DIGITS, c));
    EXPECT_EQ(is_space(c), in(SPACE, c));
    const auto upper_at = UPPER.find(c);
    EXPECT_EQ(to_lower(c), upper_at == std::string_view::npos ? c : LOWER[upper_at]);
  }
}

TEST(Ascii, LowersTextByteByByteKeepingUtf8) {
  EXPECT_EQ(to_lower("DEVICE \xC3\x9Cn\xC4\xB0 I"), "device \xC3\x9Cn\xC4\xB0 i");
  EXPECT_EQ(to_lower(""), "");
}

}  // namespace
}  // namespace voxtrel::ascii
