// The ADB server route: requests to a running ADB server over TCP, one new connection each.
#pragma once

#include <chrono>
#include <optional>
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
};
inline const AdbServer DEFAULT_SERVER{};
// No listing or uninstall prints anywhere near this; a peer that does is misbehaving.
inline constexpr std::size_t MAX_SHELL_OUTPUT = std::size_t{64} << 20;

// One phone reached through the server: its serial and, once learned, whether the server
// offers the shell protocol version 2 for it.
struct ServerPhone {
  std::string serial;
  std::optional<bool> shell_v2;
};

phones::Result<std::vector<ServerDevice>> server_devices(const AdbServer& server = DEFAULT_SERVER);

// Everything the command printed (standard output and standard error), whatever its exit status.
// With the shell protocol version 2, a command whose stream ends before its exit status was cut
// off, and that is an error. Every step keeps its own limit and, when `times.overall` is set,
// all of them together stay within it.
phones::Result<std::string> server_shell(ServerPhone& phone, std::string_view command, const AdbServer& server,
                                         const CommandTimes& times);
// The same with the server's limits for a listing's command.
phones::Result<std::string> server_shell(ServerPhone& phone, std::string_view command,
                                         const AdbServer& server = DEFAULT_SERVER);

inline const std::string CUT_OFF_TEXT = "the connection to the phone ended before its command finished";

// The shell request text for a command line, with or without version 2.
std::string shell_request(std::string_view command, bool shell_v2);

}  // namespace voxtrel::android
