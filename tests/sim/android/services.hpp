// The services a host may OPEN on the phone, and the bytes each sends back.
#pragma once
#include "sim/android/phone.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::sim::android {

// A service that reads what the host writes while it runs (the file service, an install reading
// its input): the session feeds it the host's bytes and takes its replies as the host acknowledges.
class LiveService {
public:
  virtual ~LiveService() = default;
  virtual void feed(std::string_view bytes) = 0;
  // The next bytes for the host, at most `max`; "" when there are none for now.
  virtual std::string take(std::size_t max) = 0;
  // Nothing more will come: the stream closes once what was taken is out.
  virtual bool finished() const = 0;
};

struct ServiceReply {
  std::string data;  // everything the stream carries to the host (a live service: what it starts with)
  std::shared_ptr<LiveService> live;
  Misbehaviour how;  // and how the scenario says it goes out (commands themselves finish at once)
  std::optional<std::size_t> printed;  // bytes the command wrote to stdout, when a command ran
};

// The reply to a service, or nothing when the phone does not offer it. `shell_v2` says whether
// the phone is new enough for the shell protocol; older phones run every shell on a PTY. A
// command that the scenario unplugs before it runs, or answers with garbage, does not run.
std::optional<ServiceReply> service_reply(Phone& phone, std::string_view service, bool shell_v2);

// The file service, and install-write reading its input ("cmd package install-write -S N ID NAME -"
// or pm's); nullptr for any other command line.
std::shared_ptr<LiveService> sync_service(Phone& phone);
std::shared_ptr<LiveService> install_write_service(Phone& phone, std::string_view command);

// Shell protocol v2 framing: 1-byte id, 4-byte little-endian length, data.
namespace shell_packet {
inline constexpr char stdin_data = 0, stdout_data = 1, stderr_data = 2, exit_status = 3;
std::string frame(char id, std::string_view data);
}  // namespace shell_packet

}  // namespace voxtrel::sim::android
