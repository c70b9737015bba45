// The usbmuxd protocol without a socket: the 16-byte header, the three requests the program
// sends, and reading the device list and connect replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <plist/plist.h>

#include "ios/errors.hpp"

namespace voxtrel::ios {

inline constexpr std::size_t MUX_HEADER_SIZE = 16;
// Far above any device list or pair record; a peer announcing more is misbehaving.
inline constexpr std::size_t MAX_MUX_PAYLOAD = std::size_t{16} << 20;
inline constexpr std::uint16_t LOCKDOWN_PORT = 62078;

// Header (length, version 1, type 8, tag) and the XML payload.
std::string mux_frame(std::uint32_t tag, std::string_view xml);

// The payload length a reply header announces.
std::expected<std::size_t, AccessError> mux_payload_length(std::span<const char, MUX_HEADER_SIZE> header);

std::string list_devices_request();
std::string connect_request(std::uint32_t device_id, std::uint16_t port);
std::string read_pair_record_request(std::string_view udid);

// The port in network byte order read as a little-endian number: 62078 is sent as 32498.
constexpr std::uint16_t swapped_port(std::uint16_t port) {
  return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

enum class ConnectionType { usb, network, other };

struct MuxDevice {
  std::string udid;
  std::uint32_t device_id = 0;
  ConnectionType type = ConnectionType::other;
  std::string detail;  // the network address, or the other connection type's text
  bool operator==(const MuxDevice&) const = default;
};

// The "DeviceList" entries in order; network entries without a readable address are dropped.
std::expected<std::vector<MuxDevice>, AccessError> parse_device_list(plist_t reply);

// The connect reply's "Number": 0 is success.
std::expected<void, AccessError> connect_result(plist_t reply);

// The "PairRecordData" bytes of a pair record reply.
std::expected<std::string, AccessError> pair_record_data(plist_t reply);

}  // namespace voxtrel::ios
