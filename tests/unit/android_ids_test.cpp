#include <gtest/gtest.h>

#include "android/ids.hpp"

namespace voxtrel::android {
namespace {

TEST(AndroidIds, ParsesBothRoutesAndWordsEveryFailure) {
  struct Case {
    const char* udid;
    voxtrel::Result<PhoneId> expected;
  };
  const Case cases[] = {
      {"adb:s:R58M123", PhoneId{ServerId{"R58M123"}}},
      {"adb:s:", PhoneId{ServerId{""}}},
      {"adb:s:127.0.0.1:5601", PhoneId{ServerId{"127.0.0.1:5601"}}},
      {"adb:u:18d1:4ee7", PhoneId{UsbId{0x18D1, 0x4EE7, std::nullopt}}},
      {"adb:u:18D1:4EE7", PhoneId{UsbId{0x18D1, 0x4EE7, std::nullopt}}},
      {"adb:u:+18d1:+0", PhoneId{UsbId{0x18D1, 0, std::nullopt}}},
      {"adb:u:18d1:4ee7:1", PhoneId{UsbId{0x18D1, 0x4EE7, "1"}}},
      {"adb:u:18d1:4ee7:R58M-12/ab.C~!", PhoneId{UsbId{0x18D1, 0x4EE7, "R58M-12/ab.C~!"}}},
      {"adb:u:18d1:4ee7:", std::unexpected("bad USB serial number in Android id")},
      {"adb:u:18d1:4ee7:A:B", std::unexpected("bad USB serial number in Android id")},
      {"adb:u:18d1:4ee7:A B", std::unexpected("bad USB serial number in Android id")},
      {"adb:u:18d1:4ee7:\xC3\xA9", std::unexpected("bad USB serial number in Android id")},
      {"adb:u:18d1:x:SERIAL", std::unexpected("invalid digit found in string")},
      {"adb:u:18d1", std::unexpected("bad Android id")},
      {"adb:u::4ee7", std::unexpected("cannot parse integer from empty string")},
      {"adb:u:18d1:", std::unexpected("cannot parse integer from empty string")},
      {"adb:u:18d1:x", std::unexpected("invalid digit found in string")},
      {"adb:u:0x18d1:1", std::unexpected("invalid digit found in string")},
      {"adb:u:+:1", std::unexpected("invalid digit found in string")},
      {"adb:u:18d1:10000", std::unexpected("number too large to fit in target type")},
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
  EXPECT_EQ(parse_id(usb_udid(0xABCD, 0xFFFF)), (PhoneId{UsbId{0xABCD, 0xFFFF, std::nullopt}}));
}

// A serial number goes into the identifier only when it reads back as exactly itself; any
// other serial is left out, and the phone has the short identifier of a phone without one.
TEST(AndroidIds, CarriesTheUsbSerialNumberOnlyWhenItReadsBackExactly) {
  struct Case {
    std::optional<std::string> serial;
    std::string udid;
  };
  const Case cases[] = {
      {"R58M123ABC", "adb:u:18d1:4ee7:R58M123ABC"},
      {"!#$%&'()*+,-./;<=>?@[\\]^_`{|}~", "adb:u:18d1:4ee7:!#$%&'()*+,-./;<=>?@[\\]^_`{|}~"},
      {std::string(MAX_USB_SERIAL, 'x'), "adb:u:18d1:4ee7:" + std::string(MAX_USB_SERIAL, 'x')},
      {std::nullopt, "adb:u:18d1:4ee7"},
      {"", "adb:u:18d1:4ee7"},
      {"12:34", "adb:u:18d1:4ee7"},
      {"has space", "adb:u:18d1:4ee7"},
      {"tab\t", "adb:u:18d1:4ee7"},
      {"\x7F", "adb:u:18d1:4ee7"},
      {std::string(MAX_USB_SERIAL + 1, 'x'), "adb:u:18d1:4ee7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial.value_or("(none)"));
    std::string udid = usb_udid(0x18D1, 0x4EE7, c.serial);
    EXPECT_EQ(udid, c.udid);
    auto id = parse_id(udid);
    ASSERT_TRUE(id) << id.error();
    const auto& usb = std::get<UsbId>(*id);
    EXPECT_EQ(usb.serial, fits_in_id(c.serial.value_or("")) ? c.serial : std::nullopt);
    EXPECT_EQ(usb_udid(usb.vendor, usb.product, usb.serial), udid);
  }
}

}  // namespace
}  // namespace voxtrel::android
