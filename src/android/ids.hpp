// Android phone identifiers: "adb:s:" + serial reaches the phone through the ADB server,
// "adb:u:" + vendor ":" product reaches it directly over USB, followed by ":" and the phone's
// USB serial number when it has one that an identifier can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records.hpp"

namespace voxtrel::android {

struct ServerId {
  std::string serial;
  bool operator==(const ServerId&) const = default;
};

struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  // None for a phone without a serial number, or with one an identifier cannot carry.
  std::optional<std::string> serial;
  bool operator==(const UsbId&) const = default;
};

using PhoneId = std::variant<ServerId, UsbId>;

// A USB string descriptor holds at most this many characters.
inline constexpr std::size_t MAX_USB_SERIAL = 126;

// "not an Android id", "bad Android id", the number parser's message for a USB id, or
// "bad USB serial number in Android id".
Result<PhoneId> parse_id(std::string_view udid);

// A hexadecimal unsigned 16-bit number: either letter case, an optional leading "+", no "0x".
Result<std::uint16_t> parse_hex16(std::string_view digits);

// Whether a USB serial number can stand in an identifier as it is: 1 to MAX_USB_SERIAL
// printable ASCII characters other than ":" (no space). Any other serial is left out of the
// identifier, so every identifier reads back to exactly the serial it was made from.
bool fits_in_id(std::string_view serial);

std::string server_udid(std::string_view serial);
// Four lower-case digits each, then ":" and the serial when it fits in an identifier.
std::string usb_udid(std::uint16_t vendor, std::uint16_t product,
                     const std::optional<std::string>& serial = std::nullopt);

}  // namespace voxtrel::android
