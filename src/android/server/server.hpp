// The ADB server route: requests to a running ADB server over TCP, one new connection each.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "android/command_times.hpp"
#include "android/server/protocol.hpp"
#include "android/server/tcp.hpp"

namespace voxtrel::android {

// Where the ADB server listens and how long it may take; only tests change these.
struct AdbServer {
  TcpAddress address{"127.0.0.1", 5037};
  Millis connect_limit{2000};  // to accept a connection
  Millis reply_limit{10000};   // to answer a request
  // How long a listing's shell command may stay silent before it counts as hung.
  Millis shell_quiet_limit{60000};
  // The same for a command that may work for minutes without a word: removing a large app.
  Millis long_task_quiet_limit{600000};
  // The whole of a quick question (the phone list's description of a phone), from the first
  // request to the last byte: one phone that does not answer must not hold up the list.
  Millis quick_limit{3000};
  // The most output held at once for the commands of one request together.
  std::size_t output_cap = MAX_SHELL_OUTPUT;
};
inline const AdbServer DEFAULT_SERVER{};
// At most this many commands of one request run side by side, each on its own connection.
inline constexpr std::size_t MAX_SIDE_BY_SIDE = 8;

// One phone reached through the server: its serial and, once learned, whether the server
// offers the shell protocol version 2 for it.
struct ServerPhone {
  std::string serial;
  std::optional<bool> shell_v2;
};

Result<std::vector<ServerDevice>> server_devices(const AdbServer& server = DEFAULT_SERVER);

// Everything the command printed (standard output and standard error), whatever its exit status.
// With the shell protocol version 2, a command whose stream ends before its exit status was cut
// off, and that is an error. Every step keeps its own limit and, when `times.overall` is set,
// all of them together stay within it.
Result<std::string> server_shell(ServerPhone& phone, std::string_view command, const AdbServer& server,
                                 const CommandTimes& times);
// The same with the server's limits for a listing's command.
Result<std::string> server_shell(ServerPhone& phone, std::string_view command,
                                 const AdbServer& server = DEFAULT_SERVER);

// One answer per command, in order, as server_shell gives it: the commands run side by side on
// connections of their own, at most MAX_SIDE_BY_SIDE at once, each within `times` from its start.
// When the phone's features are not known yet, the question runs alongside them. Their output
// together stays within the server's output cap: the command whose output would pass it fails.
// With Service::exec the features are not needed: every command goes as "exec:" + command.
std::vector<Result<std::string>> server_shell_all(ServerPhone& phone, std::span<const std::string> commands,
                                                  const AdbServer& server, const CommandTimes& times,
                                                  Service service = Service::shell);

// A connection to one of the phone's services ("sync:", "exec:..."), once the server has said
// OKAY to it: from there the socket carries the service's own bytes both ways.
Result<TcpSocket> server_open_service(const std::string& serial, std::string_view service,
                                      const AdbServer& server = DEFAULT_SERVER);
// The phone's comma-separated feature list ("shell_v2,cmd,stat_v2,...").
Result<std::string> server_features(const std::string& serial, const AdbServer& server = DEFAULT_SERVER);

inline const std::string CUT_OFF_TEXT = "the connection to the phone ended before its command finished";

// The shell request text for a command line, with or without version 2.
std::string shell_request(std::string_view command, bool shell_v2);

}  // namespace voxtrel::android
