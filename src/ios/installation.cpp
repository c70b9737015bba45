#include "ios/installation.hpp"

#include <algorithm>
#include <set>

#include "base/display_name.hpp"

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
  // Offloaded apps are left out unless asked for, yet their data can be large (pymobiledevice3
  // issue 1602: half of a phone's 294 user apps on iOS 26.2.1).
  plist_dict_set_item(options, "ShowPlaceholders", plist_new_bool(1));
  plist_t attributes = plist_new_array();
  for (const char* name : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "CFBundleShortVersionString",
                           "StaticDiskUsage", "DynamicDiskUsage", "IsPlaceholder", "IsDemotedApp"})
    plist_array_append_item(attributes, plist_new_string(name));
  plist_dict_set_item(options, "ReturnAttributes", attributes);
  plist_dict_set_item(request.get(), "ClientOptions", options);
  return request;
}

plist::Node lookup_request(const std::vector<std::string>& bundle_ids, const char* type,
                           std::initializer_list<const char*> attributes) {
  auto request = plist::new_dict();
  plist::set_string(request.get(), "Command", "Lookup");
  plist_t options = plist_new_dict();
  plist::set_string(options, "ApplicationType", type);
  if (!bundle_ids.empty()) {
    plist_t ids = plist_new_array();
    for (const auto& id : bundle_ids) plist_array_append_item(ids, plist_new_string(id.c_str()));
    plist_dict_set_item(options, "BundleIDs", ids);
  }
  plist_dict_set_item(options, "ShowPlaceholders", plist_new_bool(1));
  plist_t returned = plist_new_array();
  for (const char* name : attributes) plist_array_append_item(returned, plist_new_string(name));
  plist_dict_set_item(options, "ReturnAttributes", returned);
  plist_dict_set_item(request.get(), "ClientOptions", options);
  return request;
}

plist::Node lookup_request(const std::string& bundle_id) {
  // Any kind, offloaded too: whatever is still there under that identifier counts.
  return lookup_request({bundle_id}, "Any", {"CFBundleIdentifier"});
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
    // A name of nothing but control characters falls back to the next, as an empty one does.
    auto text = plist::string_at(dict, key);
    if (text) app.name = clean_display_name(*text);
    if (!app.name.empty()) break;
  }
  app.version = plist::string_at(dict, "CFBundleShortVersionString").value_or("");
  app.app_bytes = plist::count_at(dict, "StaticDiskUsage").value_or(0);
  app.data_bytes = plist::count_at(dict, "DynamicDiskUsage").value_or(0);
  app.offloaded = plist::bool_at(dict, "IsPlaceholder").value_or(false) || plist::bool_at(dict, "IsDemotedApp").value_or(false);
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
  auto total = [](const phones::App& a) { return static_cast<unsigned __int128>(a.app_bytes) + a.data_bytes.value_or(0); };
  std::stable_sort(apps.begin(), apps.end(), [&](const phones::App& a, const phones::App& b) { return total(a) > total(b); });
}

std::expected<UninstallProgress, AccessError> uninstall_reply(plist_t reply) {
  // A description of a failure wins over a "Complete" in the same reply.
  if (auto description = plist::string_at(reply, "ErrorDescription"))
    return std::unexpected(nested_error("InstallationProxy", "OperationFailed", *description));
  if (plist::string_at(reply, "Status") == "Complete") return UninstallProgress::complete;
  return UninstallProgress::going_on;  // "PercentComplete" and stage names tell nothing to act on
}

std::expected<std::optional<plist::Node>, AccessError> lookup_result(plist_t reply) {
  plist_t found = plist_dict_get_item(reply, "LookupResult");
  if (found && plist_get_node_type(found) == PLIST_DICT) return plist::Node(plist_copy(found));
  if (found) return std::unexpected(unexpected_response("LookupResult is not a dictionary in Lookup response"));
  // A bare "Complete" found nothing.
  if (plist::string_at(reply, "Status") == "Complete") return plist::new_dict();
  return std::nullopt;
}

namespace {

// The "LookupResult" dictionary the phone answers a Lookup with.
Access<plist::Node> lookup(PhoneConnection& service, const plist::Node& request, OperationLimits limits) {
  if (auto w = co_await send_message(service, request.get()); !w) co_return std::unexpected(w.error());
  ReplyBudget budget{limits, "Lookup"};
  for (;;) {
    auto reply = co_await next_reply(service, budget);
    if (!reply) co_return std::unexpected(reply.error());
    auto result = lookup_result(reply->get());
    if (!result) co_return std::unexpected(result.error());
    if (*result) co_return std::move(**result);
  }
}

Access<bool> installed(PhoneConnection& service, const std::string& bundle_id, OperationLimits limits) {
  const auto request = lookup_request(bundle_id);  // named: GCC 12 destroys such temporaries twice
  auto result = co_await lookup(service, request, limits);
  if (!result) co_return std::unexpected(result.error());
  co_return plist_dict_get_item(result->get(), bundle_id.c_str()) != nullptr;
}

bool offloaded_entry(plist_t dict) {
  return plist::bool_at(dict, "IsPlaceholder").value_or(false) || plist::bool_at(dict, "IsDemotedApp").value_or(false);
}

// Offloaded apps a Browse left out. Lookup is where the phone is known to show them
// (pymobiledevice3 issue 1602); asking first which apps are placeholders keeps the phone from
// sizing every app twice.
Access<std::vector<phones::App>> missing_offloaded(PhoneConnection& service, const std::vector<phones::App>& browsed,
                                                   OperationLimits limits) {
  const auto which = lookup_request({}, "User", {"CFBundleIdentifier", "IsPlaceholder", "IsDemotedApp"});
  auto all = co_await lookup(service, which, limits);
  if (!all) co_return std::unexpected(all.error());
  std::set<std::string> known;
  for (const auto& app : browsed) known.insert(app.bundle_id);
  std::vector<std::string> missing;
  for (plist_t entry : plist::dict_values(all->get())) {
    if (plist_get_node_type(entry) != PLIST_DICT || !offloaded_entry(entry)) continue;
    auto id = plist::string_at(entry, "CFBundleIdentifier");
    if (id && !id->empty() && known.insert(*id).second) missing.push_back(std::move(*id));
  }
  std::vector<phones::App> apps;
  if (missing.empty()) co_return apps;
  if (browsed.size() + missing.size() > MAX_BROWSED_APPS)
    co_return std::unexpected(unexpected_response("more than " + std::to_string(MAX_BROWSED_APPS) + " apps in Lookup response"));
  const auto sizes = lookup_request(missing, "User",
                                    {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "CFBundleShortVersionString",
                                     "StaticDiskUsage", "DynamicDiskUsage", "IsPlaceholder", "IsDemotedApp"});
  auto sized = co_await lookup(service, sizes, limits);
  if (!sized) co_return std::unexpected(sized.error());
  for (const auto& id : missing) {
    plist_t entry = plist_dict_get_item(sized->get(), id.c_str());
    if (!entry || plist_get_node_type(entry) != PLIST_DICT) continue;  // gone meanwhile
    auto app = app_from_dict(entry);
    app.bundle_id = id;
    app.offloaded = true;
    apps.push_back(std::move(app));
  }
  co_return apps;
}

}  // namespace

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
  // The list stands without them: a phone too old to know placeholders, or one that refuses the
  // question, still lists every app it has.
  auto offloaded = co_await missing_offloaded(service, apps, limits);
  if (offloaded) apps.insert(apps.end(), std::make_move_iterator(offloaded->begin()), std::make_move_iterator(offloaded->end()));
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
    if (*step == UninstallProgress::complete) break;
  }
  // installd ends an uninstall of an unknown or protected identifier with "Complete" too
  // (ideviceinstaller issue 21): only a lookup tells whether the app is gone.
  auto still = co_await installed(service, bundle_id, limits);
  if (!still)
    co_return std::unexpected(error("NotConfirmed", "the phone finished the uninstall but could not say whether the app is gone: " +
                                                        err(still.error())));
  if (*still) co_return std::unexpected(error("NotRemoved", "the phone finished the uninstall, but the app is still installed"));
  co_return std::expected<void, AccessError>{};
}

}  // namespace voxtrel::ios
