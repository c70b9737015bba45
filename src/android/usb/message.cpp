#include "android/usb/message.hpp"

#include <algorithm>
#include <array>

#include "base/hex.hpp"
#include "base/little_endian.hpp"

namespace voxtrel::android {

namespace {

constexpr std::array KNOWN_COMMANDS = {CNXN, AUTH, OPEN, OKAY, WRTE, CLSE, STLS};

std::uint32_t get_u32(std::span<const char, HEADER_SIZE> bytes, std::size_t at) {
  return u32(bytes_of(std::string_view(bytes.data(), bytes.size())), at);
}

std::string integrity_error(std::uint32_t expected, std::uint32_t got) {
  return "Invalid integrity. Expected CRC32 " + std::to_string(expected) + ", got " + std::to_string(got);
}

}  // namespace

std::uint32_t payload_check(std::string_view payload) {
  std::uint32_t sum = 0;
  for (char c : payload) sum += static_cast<unsigned char>(c);
  return sum;
}

std::string encode_header(const Message& message) {
  std::string out;
  out.reserve(HEADER_SIZE);
  put_u32(out, message.command);
  put_u32(out, message.arg0);
  put_u32(out, message.arg1);
  put_u32(out, static_cast<std::uint32_t>(message.payload.size()));
  put_u32(out, payload_check(message.payload));
  put_u32(out, message.command ^ 0xFFFFFFFF);
  return out;
}

Result<Header> decode_header(std::span<const char, HEADER_SIZE> bytes) {
  Header h{get_u32(bytes, 0),  get_u32(bytes, 4),  get_u32(bytes, 8),
           get_u32(bytes, 12), get_u32(bytes, 16), get_u32(bytes, 20)};
  if (std::ranges::find(KNOWN_COMMANDS, h.command) == KNOWN_COMMANDS.end())
    return std::unexpected(std::string("Conversion error"));
  if (h.data_length > MAX_PAYLOAD)
    return std::unexpected("ADB request failed - received message payload of " + std::to_string(h.data_length) +
                           " bytes, more than the maximum of " + std::to_string(MAX_PAYLOAD));
  if (h.magic != (h.command ^ 0xFFFFFFFF)) return std::unexpected(integrity_error(h.command ^ 0xFFFFFFFF, h.magic));
  return h;
}

Result<void> check_payload(const Header& header, std::string_view payload) {
  // A short read is the transport's fault, but summing it would only report a confusing sum.
  if (payload.size() != header.data_length)
    return std::unexpected("ADB payload of " + std::to_string(payload.size()) + " bytes, the header announced " +
                           std::to_string(header.data_length));
  std::uint32_t sum = payload_check(payload);
  if (sum != header.data_check) return std::unexpected(integrity_error(sum, header.data_check));
  return {};
}

std::string command_name(std::uint32_t command) {
  if (std::ranges::find(KNOWN_COMMANDS, command) != KNOWN_COMMANDS.end()) {
    std::string name;
    put_u32(name, command);
    return name;
  }
  return "0x" + hex_digits(command, 8);
}

}  // namespace voxtrel::android
