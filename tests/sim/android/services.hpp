// The services a host may OPEN on the phone, and the bytes each sends back.
#pragma once
#include "sim/android/phone.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::sim::android {

// Everything the stream carries to the host (commands finish at once), or nothing when the
// phone does not offer the service. `shell_v2` says whether the phone is new enough for the
// shell protocol; older phones run every shell on a PTY.
std::optional<std::string> service_reply(Phone& phone, std::string_view service, bool shell_v2);

// Shell protocol v2 framing: 1-byte id, 4-byte little-endian length, data.
namespace shell_packet {
inline constexpr char stdin_data = 0, stdout_data = 1, stderr_data = 2, exit_status = 3;
std::string frame(char id, std::string_view data);
}  // namespace shell_packet

}  // namespace voxtrel::sim::android
