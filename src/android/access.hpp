// How the listing, app and uninstall code reaches an Android phone: the route decision, opening
// a phone from its identifier, and running one shell command on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "android/server/server.hpp"
#include "android/usb/usb.hpp"

namespace voxtrel::android {

// Also the note of a phone that has not accepted this computer yet.
inline constexpr std::string_view UNLOCK_TEXT = "Unlock the phone and tap Allow on \u201CAllow USB debugging?\u201D";

// An opened phone, used for one operation and dropped at its end.
struct AdbPhone {
  std::variant<ServerPhone, UsbHandle> route;
  AdbServer server = DEFAULT_SERVER;
};

// True when the ADB server accepts a connection within 150 ms.
bool server_reachable(const AdbServer& server = DEFAULT_SERVER);

phones::Result<AdbPhone> open(std::string_view udid, const AdbServer& server = DEFAULT_SERVER);

// The command's output decoded as UTF-8 (invalid sequences replaced); only transport failures
// are errors, whatever the command's exit status.
phones::Result<std::string> shell(AdbPhone& phone, std::string_view command);

// The longest command line that `shell` can send to this phone in one request.
std::size_t max_command_bytes(const AdbPhone& phone);

}  // namespace voxtrel::android
