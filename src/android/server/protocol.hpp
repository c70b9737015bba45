// The pure half of the ADB server conversation: request framing, the device list and shell
// protocol version 2 packets. No sockets here, so every rule is tested with canned bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace voxtrel::android {

// The request length travels as four hexadecimal digits.
inline constexpr std::size_t MAX_REQUEST_BYTES = 0xFFFF;

// Four lower-case hexadecimal digits of the length, then the text; error when too long.
Result<std::string> frame_request(std::string_view text);

// The four bytes the server answers a request with: "OKAY", or "FAIL" before a framed message.
enum class ServerStatus { okay, fail, unknown };
ServerStatus read_status(std::string_view four);

// Reads four hexadecimal digits (either case); nullopt when they are not.
std::optional<std::size_t> read_hex_length(std::string_view four);

enum class DeviceState { ready, unauthorized, unusable };

struct ServerDevice {
  std::string serial;
  DeviceState state = DeviceState::unusable;
  bool operator==(const ServerDevice&) const = default;
};

// The data of "host:devices": "serial<TAB>state" lines; blank lines skipped.
Result<std::vector<ServerDevice>> parse_device_list(std::string_view data);

// The comma-separated feature list names `name` ("cmd", "stat_v2", ...).
bool has_feature(std::string_view features, std::string_view name);
// The comma-separated feature list names "shell_v2".
bool has_shell_v2(std::string_view features);

// Reads shell protocol version 2 packets as they arrive: standard output and standard error
// both go into one buffer in arrival order; the exit status is read and ignored.
class ShellV2Reader {
 public:
  // Appends what `bytes` completes; error for a packet kind or size that cannot be.
  Result<void> feed(std::string_view bytes);
  // Everything the command printed, including a packet cut short by the end of the stream.
  std::string& output() { return output_; }
  std::size_t output_size() const { return output_.size(); }
  // The exit status packet has arrived whole: the command ran to its end.
  bool exited() const { return exited_; }

 private:
  std::string header_;                 // the packet header read so far
  std::uint32_t remaining_ = 0;        // payload bytes still due for the current packet
  std::uint8_t kind_ = 0;
  bool exited_ = false;
  std::string output_;
};

}  // namespace voxtrel::android
