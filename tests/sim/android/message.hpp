// ADB transport messages: the 24-byte little-endian header and its payload.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::sim::android {

namespace command {
inline constexpr std::uint32_t cnxn = 0x4e584e43;
inline constexpr std::uint32_t auth = 0x48545541;
inline constexpr std::uint32_t open = 0x4e45504f;
inline constexpr std::uint32_t okay = 0x59414b4f;
inline constexpr std::uint32_t wrte = 0x45545257;
inline constexpr std::uint32_t clse = 0x45534c43;
inline constexpr std::uint32_t stls = 0x534c5453;
}  // namespace command

// Peers at or above this version neither send nor check the payload checksum.
inline constexpr std::uint32_t version_skip_checksum = 0x01000001;
inline constexpr std::size_t header_size = 24;

struct Message {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::string data;
  std::uint32_t data_check = 0;  // as received; encode() computes its own
};

// The "checksum" old peers use: the plain sum of the payload bytes.
std::uint32_t payload_sum(std::string_view data);

std::string encode(const Message& message, bool with_checksum);

// Cuts a byte stream into messages. Holds at most one header and one capped payload, so a
// hostile peer cannot make it grow.
class Decoder {
public:
  explicit Decoder(std::size_t max_payload) : max_payload_(max_payload) {}

  void set_max_payload(std::size_t max_payload) { max_payload_ = max_payload; }
  // Appends bytes; the caller drains next() before feeding more.
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete message, or nothing when more bytes are needed or the stream is broken.
  std::optional<Message> next();
  // Why the stream is unusable (bad magic, oversized payload); empty while it is fine.
  const std::string& error() const { return error_; }

private:
  std::size_t max_payload_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::string error_;
};

}  // namespace voxtrel::sim::android
