// ADB messages as they cross the wire, without any transport: the 24-byte header, its checks,
// and the payload's byte sum. The USB code reads and writes the bytes; every rule lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records.hpp"

namespace voxtrel::android {

// Commands: the four ASCII letters read as a little-endian word.
inline constexpr std::uint32_t CNXN = 0x4E584E43;
inline constexpr std::uint32_t AUTH = 0x48545541;
inline constexpr std::uint32_t OPEN = 0x4E45504F;
inline constexpr std::uint32_t OKAY = 0x59414B4F;
inline constexpr std::uint32_t WRTE = 0x45545257;
inline constexpr std::uint32_t CLSE = 0x45534C43;
inline constexpr std::uint32_t STLS = 0x534C5453;

// The first argument of an AUTH message.
inline constexpr std::uint32_t AUTH_TOKEN = 1;
inline constexpr std::uint32_t AUTH_SIGNATURE = 2;
inline constexpr std::uint32_t AUTH_RSAPUBLICKEY = 3;

// The version we announce in CNXN; with it the data check is always filled in and checked.
inline constexpr std::uint32_t PROTOCOL_VERSION = 0x01000000;
inline constexpr std::uint32_t MAX_PAYLOAD = 1048576;
inline constexpr std::size_t HEADER_SIZE = 24;

// The header as read: every field as it came, already checked by decode_header.
struct Header {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::uint32_t data_length = 0;
  std::uint32_t data_check = 0;
  std::uint32_t magic = 0;
  bool operator==(const Header&) const = default;
};

struct Message {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::string payload;
  bool operator==(const Message&) const = default;
};

// The sum of all payload bytes, wrapping at 32 bits.
std::uint32_t payload_check(std::string_view payload);

// The six little-endian words that precede the payload. The caller keeps the payload within
// MAX_PAYLOAD; the other side rejects longer ones.
std::string encode_header(const Message& message);

// Checks, in order: a known command, a payload within MAX_PAYLOAD, the magic word.
Result<Header> decode_header(std::span<const char, HEADER_SIZE> bytes);

// The payload read after `header` must have its length and byte sum.
Result<void> check_payload(const Header& header, std::string_view payload);

// "CNXN", "AUTH", ... for the known commands, "0x" and eight hex digits for any other.
std::string command_name(std::uint32_t command);

}  // namespace voxtrel::android
