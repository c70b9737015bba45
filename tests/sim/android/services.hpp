// The services a host may OPEN on the phone, and the bytes each sends back.
#pragma once
#include "sim/android/phone.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::sim::android {

struct ServiceReply {
  std::string data;  // everything the stream carries to the host
  Misbehaviour how;  // and how the scenario says it goes out (commands themselves finish at once)
  std::optional<std::size_t> printed;  // bytes the command wrote to stdout, when a command ran
};

// The reply to a service, or nothing when the phone does not offer it. `shell_v2` says whether
// the phone is new enough for the shell protocol; older phones run every shell on a PTY. A
// command that the scenario unplugs before it runs, or answers with garbage, does not run.
std::optional<ServiceReply> service_reply(Phone& phone, std::string_view service, bool shell_v2);

// Shell protocol v2 framing: 1-byte id, 4-byte little-endian length, data.
namespace shell_packet {
inline constexpr char stdin_data = 0, stdout_data = 1, stderr_data = 2, exit_status = 3;
std::string frame(char id, std::string_view data);
}  // namespace shell_packet

}  // namespace voxtrel::sim::android
