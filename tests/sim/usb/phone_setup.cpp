// Phone setup format (a JSON object; every field is optional, unknown fields are refused so that
// a typo in a test shows up at once):
//
//   "vendor", "product":   USB ids, 0 to 65535                       default 0x2e17, 0x4ee7
//   "manufacturer", "product_name", "serial":
//                          the strings the descriptors name (at most 126 characters), or null
//                          for a descriptor that names no string
//   "strings":     "ok" | "fail"      fail: every string descriptor request stalls (EPIPE)
//   "open":        "ok" | "denied"    denied: opening the device node fails with EACCES
//   "claim":       "ok" | "busy"      busy: claiming an interface fails with EBUSY
//   "interface":   "adb"              MTP interface, then the ADB one (0xFF/0x42/0x01)
//                | "adb-dc"           MTP interface, then 0xDC/0x02/0x01
//                | "none"             the MTP interface alone (0xFF/0xFF/0x00)
//   "max_packet":  64 | 512 | 1024    bulk packet size; full, high or super speed
//   "scenario":    the phone simulator's scenario object (see sim/android/scenario.cpp)
//   "auth":        "off" | "known" | "accept" | "silent" | "refuse"
//   "handshake":   "normal" | "silent" | "okay"   silent: the host's CNXN is never answered;
//                  okay: it is answered with an OKAY, as no phone does
//   "known_keys":  path of the public keys the phone trusts
//   "max_payload": the phone's ADB payload limit
//   "link_rate":   bytes a second the cable carries to the host (default: as fast as it goes)
//   "log":         path: every service the host opens, one a line, and "replied N SERVICE"
//                  after each command (N: the bytes it printed on stdout)
//   "events":      path: one event word a line: "opened" (the node), "claimed" and "released"
//                  (the ADB interface), "claim-busy", "reset", "connection" (a CNXN began a
//                  fresh connection), and the phone's own ("signature-accepted",
//                  "public-key-accepted", "unplugged", "garbage", ...). After the
//                  scenario's "unplug", the node that had the ADB interface sees the device
//                  gone (its transfers fail with ENODEV); the next open finds it plugged in again.
#include "sim/usb/phone_setup.hpp"

#include "sim/android/scenario.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace voxtrel::sim::usb {

namespace {

using nlohmann::json;

// What a string descriptor holds: 255 bytes, two of them the header.
constexpr std::size_t max_string_units = 126;

std::expected<std::optional<std::string>, std::string> read_string(const json& value, const char* key) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return std::unexpected(std::string("\"") + key + "\" must be a string or null");
  const auto text = value.get<std::string>();
  // Counted in UTF-8 bytes: never fewer than the UTF-16 units it becomes.
  if (text.size() > max_string_units) return std::unexpected(std::string("\"") + key + "\" is too long");
  return text;
}

std::expected<std::string, std::string> read_word(const json& value, const char* key, std::initializer_list<const char*> words) {
  std::string choices;
  for (const char* w : words) choices += (choices.empty() ? "" : ", ") + std::string(w);
  if (value.is_string())
    for (const char* w : words)
      if (value.get<std::string>() == w) return std::string(w);
  return std::unexpected(std::string("\"") + key + "\" takes " + choices);
}

std::expected<std::uint64_t, std::string> read_number(const json& value, const char* key, std::uint64_t low, std::uint64_t high) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() < low || value.get<std::uint64_t>() > high)
    return std::unexpected(std::string("\"") + key + "\" takes a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return value.get<std::uint64_t>();
}

std::expected<std::filesystem::path, std::string> read_path(const json& value, const char* key) {
  if (!value.is_string() || value.get<std::string>().empty()) return std::unexpected(std::string("\"") + key + "\" must be a path");
  return std::filesystem::path(value.get<std::string>());
}

}  // namespace

std::expected<PhoneSetup, std::string> load_phone_setup(const json& setup) {
  if (!setup.is_object()) return std::unexpected("a phone setup must be an object");
  PhoneSetup phone;
  bool has_scenario = false;
  for (const auto& [key, value] : setup.items()) {
    std::string error;
    const auto fail = [&](const std::string& e) { error = e; };
    if (key == "vendor" || key == "product") {
      const auto id = read_number(value, key.c_str(), 0, 0xffff);
      if (!id) fail(id.error());
      else (key == "vendor" ? phone.vendor : phone.product) = static_cast<std::uint16_t>(*id);
    } else if (key == "manufacturer" || key == "product_name" || key == "serial") {
      auto text = read_string(value, key.c_str());
      if (!text) fail(text.error());
      else (key == "manufacturer" ? phone.manufacturer : key == "product_name" ? phone.product_name : phone.serial) = std::move(*text);
    } else if (key == "strings") {
      const auto word = read_word(value, "strings", {"ok", "fail"});
      if (!word) fail(word.error());
      else phone.strings_fail = *word == "fail";
    } else if (key == "open") {
      const auto word = read_word(value, "open", {"ok", "denied"});
      if (!word) fail(word.error());
      else phone.open_denied = *word == "denied";
    } else if (key == "claim") {
      const auto word = read_word(value, "claim", {"ok", "busy"});
      if (!word) fail(word.error());
      else phone.claim_busy = *word == "busy";
    } else if (key == "interface") {
      const auto word = read_word(value, "interface", {"adb", "adb-dc", "none"});
      if (!word) fail(word.error());
      else phone.interface = *word == "adb" ? Interface::adb : *word == "adb-dc" ? Interface::adb_dc : Interface::none;
    } else if (key == "max_packet") {
      if (!value.is_number_unsigned() || (value != 64 && value != 512 && value != 1024)) fail("\"max_packet\" takes 64, 512 or 1024");
      else phone.max_packet = value.get<std::uint16_t>();
    } else if (key == "scenario") {
      auto state = android::load_scenario(value);
      if (!state) fail("scenario: " + state.error());
      else {
        phone.state = std::move(*state);
        has_scenario = true;
      }
    } else if (key == "auth") {
      const auto word = read_word(value, "auth", {"off", "known", "accept", "silent", "refuse"});
      if (!word) fail(word.error());
      else if (*word == "off") phone.device.auth = android::AuthMode::off;
      else if (*word == "known") phone.device.auth = android::AuthMode::known;
      else if (*word == "accept") phone.device.auth = android::AuthMode::accept;
      else if (*word == "silent") phone.device.auth = android::AuthMode::silent;
      else phone.device.auth = android::AuthMode::refuse;
    } else if (key == "handshake") {
      const auto word = read_word(value, "handshake", {"normal", "silent", "okay"});
      if (!word) fail(word.error());
      else phone.device.handshake = *word == "silent" ? android::HandshakeMode::silent
                                    : *word == "okay" ? android::HandshakeMode::okay
                                                      : android::HandshakeMode::normal;
    } else if (key == "known_keys" || key == "log" || key == "events") {
      auto path = read_path(value, key.c_str());
      if (!path) fail(path.error());
      else (key == "known_keys" ? phone.device.known_keys : key == "log" ? phone.device.log : phone.events) = std::move(*path);
    } else if (key == "max_payload") {
      const auto bytes = read_number(value, "max_payload", android::max_payload_floor, android::max_payload_limit);
      if (!bytes) fail(bytes.error());
      else phone.device.max_payload = *bytes;
    } else if (key == "link_rate") {
      const auto rate = read_number(value, "link_rate", 1024, std::uint64_t{1} << 40);
      if (!rate) fail(rate.error());
      else phone.device.link_rate = *rate;
    } else {
      fail("unknown field \"" + key + "\"");
    }
    if (!error.empty()) return std::unexpected(error);
  }
  if (!has_scenario) phone.state = android::default_phone();
  return phone;
}

std::expected<PhoneSetup, std::string> load_phone_setup_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected("cannot read " + path.string());
  const json setup = json::parse(in, nullptr, false);
  if (setup.is_discarded()) return std::unexpected(path.string() + " is not valid JSON");
  auto phone = load_phone_setup(setup);
  if (!phone) return std::unexpected(path.string() + ": " + phone.error());
  return phone;
}

}  // namespace voxtrel::sim::usb
