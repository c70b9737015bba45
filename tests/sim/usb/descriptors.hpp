// The USB descriptors a simulated phone presents, and how its endpoints are laid out.
#pragma once
#include "sim/usb/phone_setup.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace voxtrel::sim::usb {

// Where a phone's interfaces and endpoints are; the MTP interface is always 0.
struct Layout {
  static constexpr std::uint8_t mtp_interface = 0;
  static constexpr std::uint8_t mtp_in = 0x81, mtp_out = 0x01, mtp_event = 0x82;
  static constexpr std::uint8_t adb_interface = 1;
  static constexpr std::uint8_t adb_out = 0x02, adb_in = 0x83;
  static constexpr std::uint8_t manufacturer_index = 1, product_index = 2, serial_index = 3;
};

std::string device_descriptor(const PhoneSetup& phone);
std::string config_descriptor(const PhoneSetup& phone);
// String descriptor `index` (0: the language list), or nothing: the phone stalls.
std::optional<std::string> string_descriptor(const PhoneSetup& phone, std::uint8_t index);
// Whether the phone has the endpoint (0x80 bit for IN), and whether it is the ADB interface's.
bool has_endpoint(const PhoneSetup& phone, std::uint8_t endpoint);
bool has_interface(const PhoneSetup& phone, unsigned interface);
bool has_adb(const PhoneSetup& phone);
// The speed word sysfs shows: "12", "480" or "5000".
std::string speed(const PhoneSetup& phone);

}  // namespace voxtrel::sim::usb
