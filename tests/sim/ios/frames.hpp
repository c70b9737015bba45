// Lockdown and service messages: a 32-bit big-endian length, then a property list.
#pragma once
#include "sim/ios/plist.hpp"
#include "sim/ios/stream.hpp"
#include "sim/ios/wire.hpp"

#include <array>

namespace voxtrel::sim::ios {

// Null at the end of the stream, on a length past the cap, or on a body that is no dictionary.
inline Plist read_frame(Stream& stream) {
  std::array<unsigned char, 4> prefix{};
  if (!stream.read_exact(prefix.data(), prefix.size())) return nullptr;
  const auto length = decode_frame_length(prefix);
  if (!length) return nullptr;
  std::string body(*length, '\0');
  if (!stream.read_exact(body.data(), body.size())) return nullptr;
  return parse_dict(body);
}

// One buffer per frame: a TLS record per message, as phones send them.
inline bool send_frame(Stream& stream, plist_t message, PlistForm form) {
  return stream.write_all(encode_frame(serialize(message, form)));
}

}  // namespace voxtrel::sim::ios
