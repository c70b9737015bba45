// A byte pipe to a phone's ADB end: the two bulk endpoints of its USB interface, or, in tests,
// anything else that carries the same bytes. The connection code above it is the same for all.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "records.hpp"

namespace voxtrel::android {

class AdbTransport {
 public:
  virtual ~AdbTransport() = default;
  // One transfer out, all of `bytes`, within `limit`. An empty one is a zero-length packet.
  virtual Result<void> write(std::string_view bytes, std::chrono::milliseconds limit) = 0;
  // One transfer in, at most `into.size()` bytes, within `limit`; how many arrived (at least 1).
  // A time-out is "USB Error: Operation timed out", as the USB layer words it.
  virtual Result<std::size_t> read(std::span<char> into, std::chrono::milliseconds limit) = 0;
  // Transfers out whose length is a whole multiple of this end with a zero-length packet.
  virtual std::size_t max_packet_size() const = 0;
};

inline constexpr std::string_view USB_TIMED_OUT = "USB Error: Operation timed out";

}  // namespace voxtrel::android
