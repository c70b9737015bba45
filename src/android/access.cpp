#include "android/access.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "android/ids.hpp"
#include "android/text.hpp"

namespace voxtrel::android {

class UsbTurn {
 public:
  std::mutex lock;
  std::condition_variable freed;
  bool held = false;
  std::atomic<int> waiting{0};
};

void UsbTurnRelease::operator()(UsbTurn* turn) const {
  {
    std::lock_guard guard(turn->lock);
    turn->held = false;
  }
  turn->freed.notify_all();
}

// One turn per phone identifier, for the life of the program (a handful of phones at most).
UsbTurnHold take_usb_turn(const std::string& udid) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<UsbTurn>, std::less<>> registry;
  UsbTurn* turn;
  {
    std::lock_guard guard(registry_lock);
    auto& slot = registry[udid];
    if (!slot) slot = std::make_unique<UsbTurn>();
    turn = slot.get();
  }
  std::unique_lock guard(turn->lock);
  ++turn->waiting;
  turn->freed.wait(guard, [turn] { return !turn->held; });
  --turn->waiting;
  turn->held = true;
  return UsbTurnHold(turn);
}

namespace {

constexpr Millis PROBE_LIMIT{150};
// Below the 4096-byte message of phones from before the shell protocol, with room to spare.
constexpr std::size_t OLD_PHONE_REQUEST_BYTES = 4000;

CommandTimes times_for(Wait wait, Millis quiet, Millis long_task_quiet, Millis quick) {
  switch (wait) {
    case Wait::quick: return {std::min(quiet, quick), quick};
    case Wait::long_task: return {long_task_quiet};
    case Wait::normal: break;
  }
  return {quiet};
}

}  // namespace

bool server_reachable(const AdbServer& server) {
  return tcp_connect(server.address, PROBE_LIMIT, "no ADB server").has_value();
}

Result<AdbPhone> open(std::string_view udid, const AdbServer& server) {
  auto id = parse_id(udid);
  if (!id) return std::unexpected(id.error());
  if (auto* on_server = std::get_if<ServerId>(&*id))
    return AdbPhone{.turn = nullptr, .route = ServerPhone{on_server->serial, std::nullopt}, .server = server};
  const auto& on_usb = std::get<UsbId>(*id);
  auto key = key_path();
  if (!key) return std::unexpected(key.error());
  UsbTurnHold turn = take_usb_turn(std::string(udid));
  auto connection = usb_connect(on_usb.vendor, on_usb.product, on_usb.serial, *key);
  if (!connection) {
    // The connection's own outcome says whether the phone waits for its user; its text does not.
    switch (connection.error().kind) {
      case UsbConnectError::Kind::awaiting_user: return std::unexpected(std::string(UNLOCK_TEXT));
      case UsbConnectError::Kind::ambiguous: return std::unexpected(std::string(SAME_MODEL_TEXT));
      case UsbConnectError::Kind::failed: break;
    }
    return std::unexpected(std::move(connection.error().text));
  }
  return AdbPhone{.turn = std::move(turn), .route = std::move(*connection), .server = server};
}

Result<std::string> shell(AdbPhone& phone, std::string_view command, Wait wait) {
  const std::string line(command);
  return std::move(shell_all(phone, std::span(&line, 1), wait).front());
}

namespace {

std::vector<Result<std::string>> run_all(AdbPhone& phone, std::span<const std::string> commands, Wait wait,
                                         Service service, std::function<bool()> give_way) {
  if (auto* on_server = std::get_if<ServerPhone>(&phone.route)) {
    const AdbServer& s = phone.server;
    return server_shell_all(*on_server, commands, s,
                            times_for(wait, s.shell_quiet_limit, s.long_task_quiet_limit, s.quick_limit), service);
  }
  UsbConnection& usb = *std::get<UsbHandle>(phone.route);
  const AdbLimits& l = usb_limits(usb);
  CommandTimes times = times_for(wait, l.quiet, l.long_task_quiet, l.quick);
  times.give_way = std::move(give_way);
  return usb_shell_all(usb, commands, times, service);
}

}  // namespace

std::vector<Result<std::string>> exec_all(AdbPhone& phone, std::span<const std::string> commands, Wait wait,
                                          std::function<bool()> give_way) {
  return run_all(phone, commands, wait, Service::exec, std::move(give_way));
}

std::vector<Result<std::string>> shell_all(AdbPhone& phone, std::span<const std::string> commands, Wait wait,
                                           std::function<bool()> give_way) {
  std::vector<Result<std::string>> answers = run_all(phone, commands, wait, Service::shell, std::move(give_way));
  for (auto& answer : answers)
    if (answer) *answer = text::decode_utf8_lossy(std::move(*answer));
  return answers;
}

bool service_refused(std::string_view error) {
  return error.starts_with("Open session failed: device closed the stream") || error == "ADB request failed - closed";
}

bool others_waiting(const AdbPhone& phone) { return phone.turn && phone.turn->waiting.load() > 0; }

std::size_t max_command_bytes(const AdbPhone& phone) {
  if (const auto* usb = std::get_if<UsbHandle>(&phone.route)) return usb_max_command_bytes(**usb);
  const auto& on_server = std::get<ServerPhone>(phone.route);
  // The server passes the request on to the phone in one message. Phones with the shell
  // protocol take far more than a request can carry; older ones (and any phone whose features
  // are unknown) may take only 4096 bytes, and a longer request makes the server give up on
  // the phone, or even stop.
  bool large = on_server.shell_v2.value_or(false);
  std::size_t limit = large ? MAX_REQUEST_BYTES : OLD_PHONE_REQUEST_BYTES;
  std::size_t prefix = shell_request("", large).size();
  return prefix >= limit ? 0 : limit - prefix;
}

}  // namespace voxtrel::android
