#include "ios/installation.hpp"

#include <algorithm>

namespace voxtrel::ios {

namespace {

using Clock = std::chrono::steady_clock;

// What one operation may still read: how many replies, and until when. `what` names it in the
// error texts ("Browse", "Uninstall").
struct ReplyBudget {
  OperationLimits limits;
  std::string what;
  Clock::time_point give_up = Clock::now() + limits.whole;
  std::size_t read = 0;
};

AccessError too_long(const ReplyBudget& budget) {
  return error("Socket", budget.what + " not complete within " + duration_text(budget.limits.whole));
}

// The next reply within the operation's limits.
Access<plist::Node> next_reply(PhoneConnection& service, ReplyBudget& budget) {
  if (budget.read == budget.limits.replies)
    co_return std::unexpected(
        unexpected_response("more than " + std::to_string(budget.limits.replies) + " " + budget.what + " replies"));
  ++budget.read;
  // Rounded up, so that a read cut short by it ends at or after the whole operation's end.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(budget.give_up - Clock::now());
  if (left.count() <= 0) co_return std::unexpected(too_long(budget));
  auto reply = co_await read_message(service, std::min(budget.limits.reply, left));
  // A read cut short by the whole operation's end says so, not that one reply was late.
  if (!reply && left < budget.limits.reply && Clock::now() >= budget.give_up) co_return std::unexpected(too_long(budget));
  co_return reply;
}

}  // namespace

plist::Node browse_request() {
  auto request = plist::new_dict();
  plist::set_string(request.get(), "Command", "Browse");
  plist_t options = plist_new_dict();
  plist::set_string(options, "ApplicationType", "User");
  plist_t attributes = plist_new_array();
  for (const char* name : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "CFBundleShortVersionString",
                           "StaticDiskUsage", "DynamicDiskUsage"})
    plist_array_append_item(attributes, plist_new_string(name));
  plist_dict_set_item(options, "ReturnAttributes", attributes);
  plist_dict_set_item(request.get(), "ClientOptions", options);
  return request;
}

plist::Node uninstall_request(const std::string& bundle_id) {
  auto request = plist::new_dict();
  plist::set_string(request.get(), "Command", "Uninstall");
  plist::set_string(request.get(), "ApplicationIdentifier", bundle_id);
  plist_dict_set_item(request.get(), "ClientOptions", plist_new_dict());
  return request;
}

phones::App app_from_dict(plist_t dict) {
  phones::App app;
  app.bundle_id = plist::string_at(dict, "CFBundleIdentifier").value_or("");
  for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleIdentifier"}) {
    auto text = plist::string_at(dict, key);
    if (text && !text->empty()) {
      app.name = std::move(*text);
      break;
    }
  }
  app.version = plist::string_at(dict, "CFBundleShortVersionString").value_or("");
  app.app_bytes = plist::count_at(dict, "StaticDiskUsage").value_or(0);
  app.data_bytes = plist::count_at(dict, "DynamicDiskUsage").value_or(0);
  return app;
}

std::expected<bool, AccessError> browse_page(std::vector<phones::App>& apps, plist_t reply) {
  plist_t list = plist_dict_get_item(reply, "CurrentList");
  if (!list || plist_get_node_type(list) != PLIST_ARRAY) return false;
  std::uint32_t count = plist_array_get_size(list);
  if (apps.size() + count > MAX_BROWSED_APPS)
    return std::unexpected(unexpected_response("more than " + std::to_string(MAX_BROWSED_APPS) + " apps in Browse response"));
  for (std::uint32_t i = 0; i < count; ++i) {
    plist_t item = plist_array_get_item(list, i);
    if (plist_get_node_type(item) != PLIST_DICT) continue;
    auto app = app_from_dict(item);
    if (!app.bundle_id.empty()) apps.push_back(std::move(app));
  }
  return plist::string_at(reply, "Status") != "Complete";
}

void sort_largest_first(std::vector<phones::App>& apps) {
  // Summed wide: two sizes near 2^64 must not wrap round to a small total.
  auto total = [](const phones::App& a) { return static_cast<unsigned __int128>(a.app_bytes) + a.data_bytes; };
  std::stable_sort(apps.begin(), apps.end(), [&](const phones::App& a, const phones::App& b) { return total(a) > total(b); });
}

std::expected<UninstallProgress, AccessError> uninstall_reply(plist_t reply) {
  // A description of a failure wins over a "Complete" in the same reply.
  if (auto description = plist::string_at(reply, "ErrorDescription"))
    return std::unexpected(nested_error("InstallationProxy", "OperationFailed", *description));
  if (plist::string_at(reply, "Status") == "Complete") return UninstallProgress::complete;
  return UninstallProgress::going_on;  // "PercentComplete" and stage names tell nothing to act on
}

Access<std::vector<phones::App>> browse(PhoneConnection& service, OperationLimits limits) {
  auto request = browse_request();
  if (auto w = co_await send_message(service, request.get()); !w) co_return std::unexpected(w.error());
  std::vector<phones::App> apps;
  ReplyBudget budget{limits, "Browse"};
  for (;;) {
    auto reply = co_await next_reply(service, budget);
    if (!reply) co_return std::unexpected(reply.error());  // what came before is dropped
    auto more = browse_page(apps, reply->get());
    if (!more) co_return std::unexpected(more.error());
    if (!*more) break;
  }
  sort_largest_first(apps);
  co_return apps;
}

Access<void> uninstall(PhoneConnection& service, std::string bundle_id, OperationLimits limits) {
  auto request = uninstall_request(bundle_id);
  if (auto w = co_await send_message(service, request.get()); !w) co_return std::unexpected(w.error());
  ReplyBudget budget{limits, "Uninstall"};
  for (;;) {
    auto reply = co_await next_reply(service, budget);
    if (!reply) co_return std::unexpected(reply.error());
    auto step = uninstall_reply(reply->get());
    if (!step) co_return std::unexpected(step.error());
    if (*step == UninstallProgress::complete) co_return std::expected<void, AccessError>{};
  }
}

}  // namespace voxtrel::ios
