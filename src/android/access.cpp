#include "android/access.hpp"

#include "android/ids.hpp"
#include "android/text.hpp"
#include "ascii.hpp"

namespace voxtrel::android {

namespace {

constexpr Millis PROBE_LIMIT{150};
// Below the 4096-byte message of phones from before the shell protocol, with room to spare.
constexpr std::size_t OLD_PHONE_REQUEST_BYTES = 4000;

bool mentions_auth(std::string_view text) {
  return ascii::to_lower(text).find("auth") != std::string::npos;
}

}  // namespace

bool server_reachable(const AdbServer& server) {
  return tcp_connect(server.address, PROBE_LIMIT, "no ADB server").has_value();
}

phones::Result<AdbPhone> open(std::string_view udid, const AdbServer& server) {
  auto id = parse_id(udid);
  if (!id) return std::unexpected(id.error());
  if (auto* on_server = std::get_if<ServerId>(&*id))
    return AdbPhone{ServerPhone{on_server->serial, std::nullopt}, server};
  const auto& on_usb = std::get<UsbId>(*id);
  auto key = key_path();
  if (!key) return std::unexpected(key.error());
  auto connection = usb_connect(on_usb.vendor, on_usb.product, *key);
  if (!connection) {
    if (mentions_auth(connection.error())) return std::unexpected(std::string(UNLOCK_TEXT));
    return std::unexpected(connection.error());
  }
  return AdbPhone{std::move(*connection), server};
}

phones::Result<std::string> shell(AdbPhone& phone, std::string_view command) {
  phones::Result<std::string> bytes =
      std::holds_alternative<ServerPhone>(phone.route)
          ? server_shell(std::get<ServerPhone>(phone.route), command, phone.server)
          : usb_shell(*std::get<UsbHandle>(phone.route), command);
  if (!bytes) return std::unexpected(bytes.error());
  return text::decode_utf8_lossy(std::move(*bytes));
}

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
