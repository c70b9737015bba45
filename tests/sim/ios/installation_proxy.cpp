// App management: Browse in pages, Lookup, and Uninstall with progress, each fault as the
// scenario asks.
#include "sim/ios/faults.hpp"
#include "sim/ios/frames.hpp"
#include "sim/ios/services.hpp"

#include <algorithm>
#include <cstdio>

namespace voxtrel::sim::ios {

namespace {

Plist attributes(const App& app, const std::optional<std::vector<std::string>>& wanted) {
  Dict all;
  all.text("ApplicationType", app.type).text("CFBundleIdentifier", app.bundle_id);
  if (app.display_name) all.text("CFBundleDisplayName", *app.display_name);
  all.text("CFBundleName", app.name)
      .text("CFBundleExecutable", app.name)
      .text("CFBundleShortVersionString", app.short_version)
      .text("CFBundleVersion", app.version)
      .uint("StaticDiskUsage", app.static_bytes)
      .uint("DynamicDiskUsage", app.dynamic_bytes)
      .text("MinimumOSVersion", "15.0")
      .text("Path", "/private/var/containers/Bundle/Application/" + app.bundle_id + "/" + app.name + ".app")
      .text("SignerIdentity", app.type == "User" ? "Apple iPhone OS Application Signing" : "")
      .boolean("IsAppClip", false);
  // Offloaded apps come as placeholders that keep their names (pymobiledevice3 issue 1602, iOS
  // 26.2.1). Installed apps carry no IsPlaceholder there ("IsPlaceholder is never set"), so it is
  // left out for them; with ReturnAttributes it comes only when asked, as every other key. No
  // public source gives a placeholder's sizes: sending the configured StaticDiskUsage (a scenario
  // sets 0 or a small size) and DynamicDiskUsage is an assumption.
  if (app.offloaded) all.boolean("IsPlaceholder", true).boolean("IsDemotedApp", true);
  if (!wanted) return all.release();
  Dict chosen;
  for (const auto& key : *wanted) {
    const plist_t value = plist_dict_get_item(all.get(), key.c_str());
    if (value) chosen.node(key.c_str(), Plist(plist_copy(value)));
  }
  return chosen.release();
}

bool type_matches(const App& app, const std::optional<std::string>& type) {
  return !type || *type == "Any" || *type == app.type;
}

// Which apps Browse and Lookup show for the request's ClientOptions. Placeholders only with
// "ShowPlaceholders": true (pymobiledevice3 issue 1602: without it offloaded apps are missing
// even for ApplicationType Any).
struct Listing {
  std::optional<std::string> type;
  bool placeholders = false;

  explicit Listing(plist_t options)
      : type(get_string(options, "ApplicationType")), placeholders(get_bool(options, "ShowPlaceholders").value_or(false)) {}
  bool shows(const App& app) const { return type_matches(app, type) && (placeholders || !app.offloaded); }
};

class InstallationProxy {
public:
  InstallationProxy(Phone& phone, Stream& stream, Context& context) : phone_(phone), stream_(stream), context_(context) {}

  void run() {
    while (Plist request = read_frame(stream_)) {
      const std::string command = get_string(request.get(), "Command").value_or("");
      const auto id = get_string(request.get(), "ApplicationIdentifier");
      context_.log.line(phone_.config().udid + " installation_proxy " + command + (id ? " " + *id : ""));
      const plist_t options = plist_dict_get_item(request.get(), "ClientOptions");
      bool go_on;
      if (command == "Browse") go_on = browse(options);
      else if (command == "Lookup") go_on = lookup(options);
      else if (command == "Uninstall") go_on = uninstall(id.value_or(""));
      else {
        Dict reply;
        reply.text("Error", "UnknownCommand").text("ErrorDescription", "Unknown command " + command);
        go_on = send(reply);
      }
      if (!go_on) return;
    }
  }

private:
  bool send(Dict& reply) { return send_frame(stream_, reply.get(), phone_.form()); }

  // False when the connection ends here: dropped, or a reply that never comes.
  bool play(const Fault& fault, const std::function<Plist()>& next) {
    return play_fault(fault, stream_, phone_.form(), context_, next);
  }

  // What a phone that never finishes keeps sending.
  static Plist empty_page() {
    Dict reply;
    reply.uint("CurrentAmount", 0).node("CurrentList", Plist(plist_new_array())).text("Status", "BrowsingApplications");
    return reply.release();
  }
  static Plist progress_step() {
    Dict reply;
    reply.uint("PercentComplete", 50).text("Status", "RemovingApplication");
    return reply.release();
  }

  bool browse(plist_t options) {
    Listing listing(options);
    listing.placeholders = listing.placeholders && phone_.config().browse_placeholders;
    const auto wanted = get_strings(options, "ReturnAttributes");
    std::vector<App> apps = phone_.apps();
    std::erase_if(apps, [&](const App& app) { return !listing.shows(app); });
    const auto& fault = phone_.config().browse_fault;
    const std::size_t page = phone_.config().page_size;
    std::uint32_t pages = 0;
    for (std::size_t at = 0; at < apps.size(); at += page, ++pages) {
      if (fault && pages == fault->after) return play(*fault, empty_page);
      const std::size_t amount = std::min(page, apps.size() - at);
      Plist list(plist_new_array());
      for (std::size_t i = at; i < at + amount; ++i) plist_array_append_item(list.get(), attributes(apps[i], wanted).release());
      Dict reply;
      reply.uint("CurrentAmount", amount)
          .uint("CurrentIndex", at)
          .node("CurrentList", std::move(list))
          .text("Status", "BrowsingApplications")
          .uint("Total", apps.size());
      if (!send(reply)) return false;
    }
    if (fault && pages == fault->after) return play(*fault, empty_page);
    Dict done;
    done.text("Status", "Complete");
    return send(done);
  }

  // One reply holding every installed app among BundleIDs (all apps without BundleIDs), keyed by
  // bundle identifier; identifiers the phone does not have are simply absent (libimobiledevice's
  // installation_proxy.c instproxy_lookup: one LookupResult dictionary, then Status Complete).
  bool lookup(plist_t options) {
    const auto ids = get_strings(options, "BundleIDs");
    const Listing listing(options);
    const auto wanted = get_strings(options, "ReturnAttributes");
    Dict found;
    for (const App& app : phone_.apps()) {
      if (!listing.shows(app) || (ids && std::ranges::find(*ids, app.bundle_id) == ids->end())) continue;
      found.node(app.bundle_id.c_str(), attributes(app, wanted));
    }
    Dict reply;
    reply.node("LookupResult", found.release()).text("Status", "Complete");
    return send(reply);
  }

  bool uninstall(const std::string& id) {
    std::optional<Fault> fault;
    bool stays = false;
    for (const App& app : phone_.apps())
      if (app.bundle_id == id) {
        fault = app.uninstall_fault;
        stays = app.survives_uninstall;
      }
    static constexpr std::pair<int, const char*> steps[] = {{10, "RemovingApplication"}, {50, "RemovingApplication"},
                                                             {90, "GeneratingApplicationMap"}};
    std::uint32_t sent = 0;
    for (const auto& [percent, status] : steps) {
      if (fault && sent == fault->after) return play(*fault, progress_step);
      Dict reply;
      reply.uint("PercentComplete", static_cast<std::uint64_t>(percent)).text("Status", status);
      if (!send(reply)) return false;
      ++sent;
    }
    if (fault && sent >= fault->after) return play(*fault, progress_step);
    // installd ignores an identifier it does not know ("not found in user apps, ignoring") and the
    // proxy still reports progress and Complete (ideviceinstaller issue 21); an app that survives
    // its uninstall is answered the same way and stays listed.
    if (!stays) phone_.remove_app(id);
    Dict done;
    done.text("Status", "Complete");
    return send(done);
  }

  Phone& phone_;
  Stream& stream_;
  Context& context_;
};

}  // namespace

void serve_installation_proxy(Phone& phone, Stream& stream, Context& context) { InstallationProxy(phone, stream, context).run(); }

}  // namespace voxtrel::sim::ios
