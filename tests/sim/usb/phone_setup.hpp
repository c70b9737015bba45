// One simulated USB phone as a test describes it: what its descriptors say, how its USB side
// misbehaves, and the scripted phone behind its ADB interface.
#pragma once
#include "sim/android/device.hpp"
#include "sim/android/phone_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace voxtrel::sim::usb {

enum class Interface { adb, adb_dc, none };

struct PhoneSetup {
  std::uint16_t vendor = 0x2e17;
  std::uint16_t product = 0x4ee7;
  std::optional<std::string> manufacturer = "Quillon";
  std::optional<std::string> product_name = "QX-5120";
  std::optional<std::string> serial = "QX5120A00017";
  bool strings_fail = false;
  bool open_denied = false;
  bool claim_busy = false;
  Interface interface = Interface::adb;
  std::uint16_t max_packet = 512;
  android::PhoneState state;
  android::DeviceConfig device;
  std::filesystem::path events;  // one event word per line; empty for none
};

std::expected<PhoneSetup, std::string> load_phone_setup(const nlohmann::json& setup);
std::expected<PhoneSetup, std::string> load_phone_setup_file(const std::filesystem::path& path);

}  // namespace voxtrel::sim::usb
