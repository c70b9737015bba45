#include "android/ids.hpp"

#include <algorithm>

#include "base/hex.hpp"

namespace voxtrel::android {

Result<std::uint16_t> parse_hex16(std::string_view digits) {
  if (digits.empty()) return std::unexpected("cannot parse integer from empty string");
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("invalid digit found in string");
  }
  std::uint32_t value = 0;
  for (char c : digits) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::unexpected("invalid digit found in string");
    // A bad digit is reported before an overflow at the same position.
    value = value * 16 + digit;
    if (value > 0xFFFF) return std::unexpected("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

bool fits_in_id(std::string_view serial) {
  return !serial.empty() && serial.size() <= MAX_USB_SERIAL &&
         std::ranges::all_of(serial, [](char c) { return c > ' ' && c < '\x7F' && c != ':'; });
}

Result<PhoneId> parse_id(std::string_view udid) {
  if (!udid.starts_with("adb:")) return std::unexpected("not an Android id");
  std::string_view rest = udid.substr(4);
  if (rest.starts_with("s:")) return ServerId{std::string(rest.substr(2))};
  if (rest.starts_with("u:")) {
    rest.remove_prefix(2);
    auto colon = rest.find(':');
    if (colon != std::string_view::npos) {
      auto vendor = parse_hex16(rest.substr(0, colon));
      if (!vendor) return std::unexpected(vendor.error());
      rest.remove_prefix(colon + 1);
      auto second = rest.find(':');
      auto product = parse_hex16(rest.substr(0, second));
      if (!product) return std::unexpected(product.error());
      if (second == std::string_view::npos) return UsbId{*vendor, *product, std::nullopt};
      std::string_view serial = rest.substr(second + 1);
      // Only what usb_udid writes: anything else would name a phone no listing shows.
      if (!fits_in_id(serial)) return std::unexpected("bad USB serial number in Android id");
      return UsbId{*vendor, *product, std::string(serial)};
    }
  }
  return std::unexpected("bad Android id");
}

std::string server_udid(std::string_view serial) { return "adb:s:" + std::string(serial); }

std::string usb_udid(std::uint16_t vendor, std::uint16_t product, const std::optional<std::string>& serial) {
  std::string out = "adb:u:" + hex_digits(vendor, 4) + ":" + hex_digits(product, 4);
  if (serial && fits_in_id(*serial)) out += ":" + *serial;
  return out;
}

}  // namespace voxtrel::android
