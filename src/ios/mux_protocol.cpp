#include "ios/mux_protocol.hpp"

#include <arpa/inet.h>

#include "identity.hpp"
#include "ios/plist.hpp"

namespace voxtrel::ios {

namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get32(std::span<const char, MUX_HEADER_SIZE> bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

AccessError shape(std::string what) { return error("Plist", std::move(what)); }

// A socket address as the service gives it: length, family, then the family's fields.
std::optional<std::string> network_address(const std::string& raw) {
  if (raw.size() < 2) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  auto family = static_cast<unsigned char>(raw[1]);
  if (family == AF_INET && raw.size() >= 8) {
    if (inet_ntop(AF_INET, raw.data() + 4, text, sizeof text)) return std::string(text);
  } else if ((family == 30 || family == AF_INET6) && raw.size() >= 24) {  // 30: the family number on the phone's side
    if (inet_ntop(AF_INET6, raw.data() + 8, text, sizeof text)) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

std::string mux_frame(std::uint32_t tag, std::string_view xml) {
  std::string out;
  out.reserve(MUX_HEADER_SIZE + xml.size());
  put32(out, static_cast<std::uint32_t>(MUX_HEADER_SIZE + xml.size()));
  put32(out, 1);
  put32(out, 8);
  put32(out, tag);
  out += xml;
  return out;
}

std::expected<std::size_t, AccessError> mux_payload_length(std::span<const char, MUX_HEADER_SIZE> header) {
  std::uint32_t length = get32(header, 0);
  if (length < MUX_HEADER_SIZE) return std::unexpected(error("Socket", "usbmuxd message shorter than its header"));
  if (length - MUX_HEADER_SIZE > MAX_MUX_PAYLOAD)
    return std::unexpected(error("Socket", "usbmuxd message of " + std::to_string(length) + " bytes is too long"));
  return length - MUX_HEADER_SIZE;
}

std::string list_devices_request() {
  auto d = plist::new_dict();
  plist::set_string(d.get(), "MessageType", "ListDevices");
  plist::set_string(d.get(), "ClientVersionString", "voxtrel " + std::string(identity::VERSION));
  plist::set_uint(d.get(), "kLibUSBMuxVersion", 3);
  return plist::to_xml(d.get());
}

std::string connect_request(std::uint32_t device_id, std::uint16_t port) {
  auto d = plist::new_dict();
  plist::set_string(d.get(), "MessageType", "Connect");
  plist::set_uint(d.get(), "DeviceID", device_id);
  plist::set_uint(d.get(), "PortNumber", swapped_port(port));
  return plist::to_xml(d.get());
}

std::string read_pair_record_request(std::string_view udid) {
  auto d = plist::new_dict();
  plist::set_string(d.get(), "MessageType", "ReadPairRecord");
  plist::set_string(d.get(), "PairRecordID", udid);
  return plist::to_xml(d.get());
}

std::expected<std::vector<MuxDevice>, AccessError> parse_device_list(plist_t reply) {
  plist_t list = plist_dict_get_item(reply, "DeviceList");
  if (!list || plist_get_node_type(list) != PLIST_ARRAY) return std::unexpected(shape("missing DeviceList"));
  std::vector<MuxDevice> devices;
  for (std::uint32_t i = 0; i < plist_array_get_size(list); ++i) {
    plist_t entry = plist_array_get_item(list, i);
    if (plist_get_node_type(entry) != PLIST_DICT) return std::unexpected(shape("a device entry is not a dictionary"));
    auto id = plist::uint_at(entry, "DeviceID");
    plist_t properties = plist_dict_get_item(entry, "Properties");
    if (!id || *id > 0xFFFFFFFFu) return std::unexpected(shape("a device entry has no DeviceID"));
    if (!properties || plist_get_node_type(properties) != PLIST_DICT)
      return std::unexpected(shape("a device entry has no Properties"));
    auto type = plist::string_at(properties, "ConnectionType");
    auto serial = plist::string_at(properties, "SerialNumber");
    if (!type) return std::unexpected(shape("a device entry has no ConnectionType"));
    if (!serial) return std::unexpected(shape("a device entry has no SerialNumber"));
    MuxDevice device{*serial, static_cast<std::uint32_t>(*id), ConnectionType::other, *type};
    if (*type == "USB") {
      device.type = ConnectionType::usb;
      device.detail.clear();
    } else if (*type == "Network") {
      auto raw = plist::data_at(properties, "NetworkAddress");
      auto address = raw ? network_address(*raw) : std::nullopt;
      if (!address) continue;  // cannot be reached without an address
      device.type = ConnectionType::network;
      device.detail = *address;
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::expected<void, AccessError> connect_result(plist_t reply) {
  auto number = plist::uint_at(reply, "Number");
  if (!number) return std::unexpected(unexpected_response("missing Number field in usbmuxd connect response"));
  switch (*number) {
    case 0: return {};
    case 1: return std::unexpected(nested_error("Usbmuxd", "BadCommand"));
    case 2: return std::unexpected(nested_error("Usbmuxd", "BadDevice"));
    case 3: return std::unexpected(nested_error("Usbmuxd", "ConnectionRefused"));
    case 6: return std::unexpected(nested_error("Usbmuxd", "BadVersion"));
    default: return std::unexpected(unexpected_response("unknown usbmuxd connect error code"));
  }
}

std::expected<std::string, AccessError> pair_record_data(plist_t reply) {
  auto data = plist::data_at(reply, "PairRecordData");
  if (!data) return std::unexpected(unexpected_response("missing PairRecordData in pair record response"));
  return std::move(*data);
}

}  // namespace voxtrel::ios
