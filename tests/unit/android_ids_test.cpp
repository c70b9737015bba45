#include <gtest/gtest.h>

#include "android/ids.hpp"

namespace voxtrel::android {
namespace {

TEST(AndroidIds, ParsesBothRoutesAndWordsEveryFailure) {
  struct Case {
    const char* udid;
    phones::Result<PhoneId> expected;
  };
  const Case cases[] = {
      {"adb:s:R58M123", PhoneId{ServerId{"R58M123"}}},
      {"adb:s:", PhoneId{ServerId{""}}},
      {"adb:s:127.0.0.1:5601", PhoneId{ServerId{"127.0.0.1:5601"}}},
      {"adb:u:18d1:4ee7", PhoneId{UsbId{0x18D1, 0x4EE7}}},
      {"adb:u:18D1:4EE7", PhoneId{UsbId{0x18D1, 0x4EE7}}},
      {"adb:u:+18d1:+0", PhoneId{UsbId{0x18D1, 0}}},
      {"adb:u:18d1", std::unexpected("bad Android id")},
      {"adb:u::4ee7", std::unexpected("cannot parse integer from empty string")},
      {"adb:u:18d1:", std::unexpected("cannot parse integer from empty string")},
      {"adb:u:18d1:x", std::unexpected("invalid digit found in string")},
      {"adb:u:0x18d1:1", std::unexpected("invalid digit found in string")},
      {"adb:u:+:1", std::unexpected("invalid digit found in string")},
      {"adb:u:18d1:10000", std::unexpected("number too large to fit in target type")},
      {"adb:u:18d1:4ee7:1", std::unexpected("invalid digit found in string")},
      {"adb:x:1", std::unexpected("bad Android id")},
      {"adb:", std::unexpected("bad Android id")},
      {"00008030-001A", std::unexpected("not an Android id")},
      {"ADB:s:x", std::unexpected("not an Android id")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_id(c.udid), c.expected) << c.udid;
}

TEST(AndroidIds, WritesUsbIdsAsFourLowerCaseDigits) {
  EXPECT_EQ(usb_udid(0x18D1, 0x4EE7), "adb:u:18d1:4ee7");
  EXPECT_EQ(usb_udid(0x5, 0), "adb:u:0005:0000");
  EXPECT_EQ(parse_id(usb_udid(0xABCD, 0xFFFF)), (PhoneId{UsbId{0xABCD, 0xFFFF}}));
}

}  // namespace
}  // namespace voxtrel::android
