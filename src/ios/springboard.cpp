#include "ios/springboard.hpp"

namespace voxtrel::ios {

plist::Node icon_request(const std::string& bundle_id) {
  auto request = plist::new_dict();
  plist::set_string(request.get(), "command", "getIconPNGData");
  plist::set_string(request.get(), "bundleId", bundle_id);
  return request;
}

Access<std::string> fetch_icon(PhoneConnection& service, const std::string& bundle_id,
                               std::chrono::milliseconds reply_limit) {
  auto request = icon_request(bundle_id);
  if (auto w = co_await send_message(service, request.get()); !w) co_return std::unexpected(w.error());
  auto reply = co_await read_message(service, reply_limit);
  if (!reply) co_return std::unexpected(reply.error());
  co_return icon_png(reply->get());
}

std::expected<std::string, AccessError> icon_png(plist_t reply) {
  auto png = plist::data_at(reply, "pngData");
  if (!png) return std::unexpected(unexpected_response("missing pngData in icon response"));
  return std::move(*png);
}

}  // namespace voxtrel::ios
