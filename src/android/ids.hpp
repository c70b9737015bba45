// Android phone identifiers: "adb:s:" + serial reaches the phone through the ADB server,
// "adb:u:" + vendor ":" product reaches it directly over USB.
#pragma once

#include <cstdint>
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
  bool operator==(const UsbId&) const = default;
};

using PhoneId = std::variant<ServerId, UsbId>;

// "not an Android id", "bad Android id", or the number parser's message for a USB id.
phones::Result<PhoneId> parse_id(std::string_view udid);

// A hexadecimal unsigned 16-bit number: either letter case, an optional leading "+", no "0x".
phones::Result<std::uint16_t> parse_hex16(std::string_view digits);

std::string server_udid(std::string_view serial);
std::string usb_udid(std::uint16_t vendor, std::uint16_t product);  // four lower-case digits each

}  // namespace voxtrel::android
