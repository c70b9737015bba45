#include "sim/ios/wire.hpp"

namespace voxtrel::sim::ios {

namespace {

std::uint32_t little(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void put_little(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

MuxHeader decode_mux_header(const std::array<unsigned char, 16>& bytes) {
  return {little(&bytes[0]), little(&bytes[4]), little(&bytes[8]), little(&bytes[12])};
}

std::optional<std::uint32_t> mux_payload_length(const MuxHeader& header) {
  if (header.length < 16 || header.length - 16 > max_mux_message) return std::nullopt;
  return header.length - 16;
}

std::string encode_mux_message(std::uint32_t tag, std::string_view payload) {
  std::string out;
  out.reserve(16 + payload.size());
  put_little(out, static_cast<std::uint32_t>(16 + payload.size()));
  put_little(out, 1);
  put_little(out, mux_plist_type);
  put_little(out, tag);
  out.append(payload);
  return out;
}

std::optional<std::uint32_t> decode_frame_length(const std::array<unsigned char, 4>& bytes) {
  const std::uint32_t length = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
  if (length == 0 || length > max_frame) return std::nullopt;
  return length;
}

std::string encode_frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  out.append(payload);
  return out;
}

}  // namespace voxtrel::sim::ios
