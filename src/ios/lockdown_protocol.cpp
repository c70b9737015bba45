#include "ios/lockdown_protocol.hpp"

namespace voxtrel::ios {

std::string frame(std::string_view message) {
  std::string out(FRAME_HEADER_SIZE, '\0');
  for (std::size_t i = 0; i < FRAME_HEADER_SIZE; ++i)
    out[i] = static_cast<char>((message.size() >> (8 * (FRAME_HEADER_SIZE - 1 - i))) & 0xFF);
  out += message;
  return out;
}

std::expected<std::size_t, AccessError> frame_length(std::span<const char, FRAME_HEADER_SIZE> header) {
  std::size_t length = 0;
  for (char c : header) length = (length << 8) | static_cast<unsigned char>(c);
  if (length > MAX_FRAME) return std::unexpected(error("Socket", "message of " + std::to_string(length) + " bytes is too long"));
  return length;
}

std::expected<plist::Node, AccessError> read_reply(std::string_view message) {
  auto dict = plist::parse_dict(message);
  if (!dict) return std::unexpected(dict.error());
  if (auto reported = plist::error_of(dict->get())) return std::unexpected(map_device_error(*reported));
  return std::move(*dict);
}

std::expected<plist::Node, AccessError> reply_value(plist_t reply) {
  plist_t value = plist_dict_get_item(reply, "Value");
  if (!value) return std::unexpected(unexpected_response("missing Value in GetValue response"));
  return plist::Node(plist_copy(value));
}

std::expected<void, AccessError> session_started(plist_t reply) {
  auto ssl = plist::bool_at(reply, "EnableSessionSSL");
  if (!ssl) return std::unexpected(unexpected_response("missing EnableSessionSSL in StartSession response"));
  if (!*ssl) return std::unexpected(unexpected_response("EnableSessionSSL is false in StartSession response"));
  return {};
}

std::expected<ServicePort, AccessError> service_port(plist_t reply) {
  if (!plist_dict_get_item(reply, "Port")) return std::unexpected(unexpected_response("missing Port in StartService response"));
  auto number = plist::uint_at(reply, "Port");
  if (!number) return std::unexpected(unexpected_response("Port is not an unsigned integer in StartService response"));
  return ServicePort{static_cast<std::uint16_t>(*number & 0xFFFF), plist::bool_at(reply, "EnableServiceSSL").value_or(false)};
}

}  // namespace voxtrel::ios
