// A stream to one of the phone's services that carries bytes both ways (the file service, an
// install reading its input), on whichever route the phone was opened: a connection of its own
// through the ADB server, or a stream of the USB connection.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "android/access.hpp"

namespace voxtrel::android {

class ServiceStream {
 public:
  virtual ~ServiceStream() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  // What arrives next, at most `into.size()` bytes, within the stream's quiet limit; 0 once the
  // phone closed the stream.
  virtual Result<std::size_t> read(std::span<char> into) = 0;
};

// Opens `service` ("sync:", "exec:..."); a phone silent for `quiet` while a read waits counts as gone.
Result<std::unique_ptr<ServiceStream>> open_service(AdbPhone& phone, std::string_view service, Millis quiet);

// Fills `into`; `closed_text` when the stream ends first.
Result<void> read_exact(ServiceStream& stream, std::span<char> into, std::string_view closed_text);
// Everything until the phone closes the stream, at most `cap` bytes.
Result<std::string> read_to_end(ServiceStream& stream, std::size_t cap);

// The phone's comma-separated feature list ("shell_v2,cmd,stat_v2,...").
Result<std::string> phone_features(AdbPhone& phone);

}  // namespace voxtrel::android
