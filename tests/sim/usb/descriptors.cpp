#include "sim/usb/descriptors.hpp"

namespace voxtrel::sim::usb {

namespace {

void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void bytes(std::string& out, std::initializer_list<unsigned> values) {
  for (unsigned v : values) out.push_back(static_cast<char>(v));
}

bool super_speed(const PhoneSetup& phone) { return phone.max_packet == 1024; }

void endpoint(std::string& out, const PhoneSetup& phone, std::uint8_t address, bool interrupt = false) {
  bytes(out, {7, 0x05, address, interrupt ? 0x03u : 0x02u});
  put16(out, interrupt ? 28 : phone.max_packet);
  bytes(out, {interrupt ? 6u : 0u});
  // Super-speed endpoints each carry a companion descriptor.
  if (super_speed(phone)) {
    bytes(out, {6, 0x30, 0, 0});
    put16(out, interrupt ? 28 : 0);
  }
}

std::u16string utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t code = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    bool ok = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next >> 6) == 2;
      code = (code << 6) | (next & 0x3f);
    }
    if (!ok) {
      out.push_back(u'\ufffd');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string device_descriptor(const PhoneSetup& phone) {
  std::string out;
  bytes(out, {18, 0x01});
  put16(out, super_speed(phone) ? 0x0320 : 0x0200);
  bytes(out, {0, 0, 0, super_speed(phone) ? 9u : 64u});
  put16(out, phone.vendor);
  put16(out, phone.product);
  put16(out, 0x0440);
  bytes(out, {phone.manufacturer ? Layout::manufacturer_index : 0u, phone.product_name ? Layout::product_index : 0u,
              phone.serial ? Layout::serial_index : 0u, 1});
  return out;
}

std::string config_descriptor(const PhoneSetup& phone) {
  std::string body;
  // MTP first, as phones with file transfer and debugging both on present it.
  bytes(body, {9, 0x04, Layout::mtp_interface, 0, 3, 0xff, 0xff, 0x00, 0});
  endpoint(body, phone, Layout::mtp_in);
  endpoint(body, phone, Layout::mtp_out);
  endpoint(body, phone, Layout::mtp_event, true);
  if (has_adb(phone)) {
    if (phone.interface == Interface::adb) bytes(body, {9, 0x04, Layout::adb_interface, 0, 2, 0xff, 0x42, 0x01, 0});
    else bytes(body, {9, 0x04, Layout::adb_interface, 0, 2, 0xdc, 0x02, 0x01, 0});
    endpoint(body, phone, Layout::adb_out);
    endpoint(body, phone, Layout::adb_in);
  }
  std::string out;
  bytes(out, {9, 0x02});
  put16(out, static_cast<unsigned>(9 + body.size()));
  bytes(out, {has_adb(phone) ? 2u : 1u, 1, 0, 0x80, super_speed(phone) ? 112u : 250u});
  return out + body;
}

std::optional<std::string> string_descriptor(const PhoneSetup& phone, std::uint8_t index) {
  if (phone.strings_fail) return std::nullopt;
  if (index == 0) return std::string("\x04\x03\x09\x04", 4);  // US English only
  const std::optional<std::string>* text = index == Layout::manufacturer_index ? &phone.manufacturer
                                           : index == Layout::product_index    ? &phone.product_name
                                           : index == Layout::serial_index     ? &phone.serial
                                                                               : nullptr;
  if (!text || !*text) return std::nullopt;
  std::u16string units = utf16(**text);
  if (units.size() > 126) units.resize(126);
  std::string out;
  bytes(out, {static_cast<unsigned>(2 + 2 * units.size()), 0x03});
  for (char16_t u : units) put16(out, u);
  return out;
}

bool has_adb(const PhoneSetup& phone) { return phone.interface != Interface::none; }

bool has_interface(const PhoneSetup& phone, unsigned interface) {
  return interface == Layout::mtp_interface || (interface == Layout::adb_interface && has_adb(phone));
}

bool has_endpoint(const PhoneSetup& phone, std::uint8_t endpoint) {
  if (endpoint == Layout::mtp_in || endpoint == Layout::mtp_out || endpoint == Layout::mtp_event) return true;
  return has_adb(phone) && (endpoint == Layout::adb_in || endpoint == Layout::adb_out);
}

std::string speed(const PhoneSetup& phone) {
  return phone.max_packet == 64 ? "12" : phone.max_packet == 512 ? "480" : "5000";
}

}  // namespace voxtrel::sim::usb
