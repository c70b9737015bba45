// Phone identifiers as the page sends them back: "adb:s:" + serial, "adb:u:" + vendor ":"
// product in hexadecimal (then ":" and the USB serial number, when there is one), or an
// iPhone's UDID.
#include <charconv>

#include "android/ids.hpp"
#include "fuzz.hpp"
#include "phones.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view udid = fuzz::bytes_of(data, size);
  FUZZ_CHECK(phones::is_android(udid) == udid.starts_with("adb:"));

  auto id = parse_id(udid);
  if (!id) {
    FUZZ_CHECK_TEXT(fuzz::one_line(id.error()), id.error());
  } else if (auto* server = std::get_if<ServerId>(&*id)) {
    FUZZ_CHECK(server_udid(server->serial) == udid);
  } else {
    const auto& usb = std::get<UsbId>(*id);
    // Written back in the program's own form, it reads as the same phone, serial number and all.
    std::string canonical = usb_udid(usb.vendor, usb.product, usb.serial);
    FUZZ_CHECK(canonical.size() == (usb.serial ? 16 + usb.serial->size() : 15));
    FUZZ_CHECK(!usb.serial || fits_in_id(*usb.serial));
    FUZZ_CHECK(parse_id(canonical) == id);
  }

  // Hexadecimal digits as the standard library reads them.
  auto number = parse_hex16(udid);
  std::string_view digits = udid.starts_with('+') ? udid.substr(1) : udid;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  bool plain = !digits.empty() && end == digits.data() + digits.size() && digits.front() != '-' && digits.front() != '+';
  FUZZ_CHECK(number.has_value() == (plain && ec == std::errc() && value <= 0xFFFF));
  if (number) FUZZ_CHECK(*number == value);
  else FUZZ_CHECK_TEXT(fuzz::one_line(number.error()), number.error());
  return 0;
}
