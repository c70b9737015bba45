// Byte layouts of the two framings: the mux's 16-byte little-endian header and the 4-byte
// big-endian length in front of every lockdown and service message.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::sim::ios {

// Both lengths come from the client: anything past these is refused rather than allocated.
inline constexpr std::uint32_t max_mux_message = 1024 * 1024;
inline constexpr std::uint32_t max_frame = 4 * 1024 * 1024;

inline constexpr std::uint32_t mux_plist_type = 8;

struct MuxHeader {
  std::uint32_t length = 0;  // header included
  std::uint32_t version = 0;
  std::uint32_t type = 0;
  std::uint32_t tag = 0;
};

MuxHeader decode_mux_header(const std::array<unsigned char, 16>& bytes);
// The payload length a header announces, or empty when it is shorter than the header or over the cap.
std::optional<std::uint32_t> mux_payload_length(const MuxHeader& header);
std::string encode_mux_message(std::uint32_t tag, std::string_view payload);

// The frame length, or empty when it is zero or over the cap.
std::optional<std::uint32_t> decode_frame_length(const std::array<unsigned char, 4>& bytes);
std::string encode_frame(std::string_view payload);

// The mux carries port numbers in network byte order read as little-endian: 62078 arrives as 32498.
constexpr std::uint16_t swap_port(std::uint64_t value) {
  return static_cast<std::uint16_t>(((value & 0xff) << 8) | ((value >> 8) & 0xff));
}

}  // namespace voxtrel::sim::ios
