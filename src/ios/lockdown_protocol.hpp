// Lockdown and service messages without a socket: the 4-byte big-endian length in front of each
// property list, reading a reply with the phone's error mapping, and the fields read from
// lockdown's answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ios/errors.hpp"
#include "ios/plist.hpp"

namespace voxtrel::ios {

// Far above any reply the program reads; a peer announcing more is misbehaving.
inline constexpr std::size_t MAX_FRAME = std::size_t{16} << 20;
inline constexpr std::size_t FRAME_HEADER_SIZE = 4;

// The length, then the message.
std::string frame(std::string_view message);

// The message length a frame's header announces, at most MAX_FRAME.
std::expected<std::size_t, AccessError> frame_length(std::span<const char, FRAME_HEADER_SIZE> header);

// The message as a dictionary; a reply that carries "Error" is that error.
std::expected<plist::Node, AccessError> read_reply(std::string_view message);

// The "Value" of a GetValue reply, copied out of it.
std::expected<plist::Node, AccessError> reply_value(plist_t reply);

// A StartSession reply must turn TLS on.
std::expected<void, AccessError> session_started(plist_t reply);

struct ServicePort {
  std::uint16_t port = 0;
  bool tls = false;
  bool operator==(const ServicePort&) const = default;
};
// Where a StartService reply says the service listens, and whether it speaks TLS.
std::expected<ServicePort, AccessError> service_port(plist_t reply);

}  // namespace voxtrel::ios
