// How the listing, app and uninstall code reaches an Android phone: the route decision, opening
// a phone from its identifier, and running one shell command on it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "android/server/server.hpp"
#include "android/usb/usb.hpp"

namespace voxtrel::android {

// Also the note of a phone that has not accepted this computer yet.
inline constexpr std::string_view UNLOCK_TEXT = "Unlock the phone and tap Allow on \u201CAllow USB debugging?\u201D";

// When two phones on USB answer to one identifier: nothing is sent to either.
inline constexpr std::string_view SAME_MODEL_TEXT =
    "Several phones of this model are connected and cannot be told apart: keep only one plugged in";

// A phone on USB serves one operation of this program at a time: its interface can be claimed
// once, and a second claim would fail as if another program held it. Later operations wait
// their turn; a long background one (reading app names) gives way when one waits.
class UsbTurn;
struct UsbTurnRelease {
  void operator()(UsbTurn* turn) const;
};
using UsbTurnHold = std::unique_ptr<UsbTurn, UsbTurnRelease>;

// An opened phone, used for one operation and dropped at its end.
struct AdbPhone {
  UsbTurnHold turn;  // first, so that it is given back only after the interface is released
  std::variant<ServerPhone, UsbHandle> route;
  AdbServer server = DEFAULT_SERVER;
};

// Waits until no other operation of this program holds the phone, then holds it.
UsbTurnHold take_usb_turn(const std::string& udid);
// Whether another operation waits for this phone (never on the server route, which serves many).
bool others_waiting(const AdbPhone& phone);

// True when the ADB server accepts a connection within 150 ms.
bool server_reachable(const AdbServer& server = DEFAULT_SERVER);

Result<AdbPhone> open(std::string_view udid, const AdbServer& server = DEFAULT_SERVER);

// Which of the route's time limits a shell command runs under.
enum class Wait {
  normal,     // a listing's command: may stay silent up to the route's quiet limit
  quick,      // the phone list's question: the whole command within a few seconds
  long_task,  // a change that may work for minutes without a word (removing an app)
};

// The command's output decoded as UTF-8 (invalid sequences replaced); only transport failures
// are errors, whatever the command's exit status.
Result<std::string> shell(AdbPhone& phone, std::string_view command, Wait wait = Wait::normal);

// The same for several commands at once, one answer each, in order: side by side on the phone
// (streams of the one USB connection, or connections to the server), each under `wait`'s limits
// from its own start. One command's failure or silence leaves the others' answers alone; their
// output together stays within the route's cap.
// `give_way`, when given, is asked as they run on USB (CommandTimes::give_way).
std::vector<Result<std::string>> shell_all(AdbPhone& phone, std::span<const std::string> commands,
                                           Wait wait = Wait::normal, std::function<bool()> give_way = nullptr);

// The same through the exec service: each answer is the bytes printed, as they came (stderr mixed
// in, so command lines send it elsewhere). Phones before Android 5 refuse the service.
std::vector<Result<std::string>> exec_all(AdbPhone& phone, std::span<const std::string> commands,
                                          Wait wait = Wait::normal, std::function<bool()> give_way = nullptr);

// Whether a command failed because the phone has no such service (exec before Android 5): it
// closes the stream unopened, which the USB route reports as "Open session failed: device closed
// the stream…" and the server as its FAIL text "closed" (`adb exec-out` prints "error: closed").
bool service_refused(std::string_view error);

// The longest command line that `shell` can send to this phone in one request.
std::size_t max_command_bytes(const AdbPhone& phone);

}  // namespace voxtrel::android
