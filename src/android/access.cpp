#include "android/access.hpp"

#include <algorithm>
#include <cctype>

#include "android/ids.hpp"
#include "android/text.hpp"

namespace voxtrel::android {

namespace {

constexpr Millis PROBE_LIMIT{150};

bool mentions_auth(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("auth") != std::string::npos;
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
  return text::decode_utf8_lossy(*bytes);
}

std::size_t max_command_bytes(const AdbPhone& phone) {
  if (const auto* usb = std::get_if<UsbHandle>(&phone.route)) return usb_max_command_bytes(**usb);
  const auto& on_server = std::get<ServerPhone>(phone.route);
  // The request carries the shell prefix too; "TERM=" can make it long.
  std::size_t prefix = shell_request("", on_server.shell_v2.value_or(true)).size();
  return prefix >= MAX_REQUEST_BYTES ? 0 : MAX_REQUEST_BYTES - prefix;
}

}  // namespace voxtrel::android
