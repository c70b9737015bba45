// Scenario format: a JSON object {"phones": [PHONE, ...]}; unknown fields are refused so that a
// typo in a test shows up at once. PHONE:
//
//   "udid": "00008110-001A2B3C4D5E6F70"   required, unique
//   "name", "version", "product_type", "build_version"   lockdown's DeviceName, ProductVersion, ...
//   "connections": ["usb", "network", "network_without_address"]   device list entries, in order
//   "apps": [{"bundle_id": "com.example.app",  required
//             "display_name": "Example",        null leaves CFBundleDisplayName out
//             "name", "short_version", "version", "type": "User" | "System",
//             "static": 1234, "dynamic": 0,     disk usage in bytes
//             "icon": ICON,
//             "uninstall_fault": FAULT,
//             "offloaded": false,               an offloaded app: Browse and Lookup show it only with
//                                               ClientOptions "ShowPlaceholders": true, then with
//                                               IsPlaceholder and IsDemotedApp true
//             "protected": false}]              Uninstall reports progress and Complete, the app stays
//   "generate": {"count": 3000, "seed": 7}      that many made-up user apps after "apps"
//   "page_size": 100                            apps per Browse reply
//   "locked", "never_trusted", "trust_reset", "service_tls", "binary_plists": booleans
//   "digest": "sha1" | "sha256"                 signature of the pair record's certificates
//   "certificates": "libimobiledevice" | "named"   the record's certificates as Linux makes them
//                                               (serial 0, no names, no authority key identifier,
//                                               PKCS#8 keys), or a conventional named chain
//   "impostor": false                           lockdown and service TLS present a certificate and key
//                                               that are not the record's DeviceCertificate
//   "trust_reset_tls": false                    StartSession succeeds, then the TLS handshake refuses
//                                               every client certificate
//   "trust_pending": false                      no pair record (as never_trusted) until the simulator
//                                               gets SIGUSR1: the user taps Trust
//   "password_protected": "StartSession" | "StartService"   that request is answered with Error
//                                               PasswordProtected (before the first unlock)
//   "browse_placeholders": true                 false: Browse leaves offloaded apps out even with
//                                               ShowPlaceholders; only Lookup shows them
//   "tls_max": "1.0" | "1.2" | "1.3"            the TLS ceiling; without it a "version" of 9 or below
//                                               serves TLS 1.0 only and fails hellos offering 1.2+
//   "value_errors": {"ProductVersion": "GetProhibited", "*": "DeviceLocked"}   GetValue answers
//   "value_delays": {"DeviceName": 1500, "*": 0}   milliseconds before a GetValue answer leaves
//   "lockdown_fault": FAULT                     on each lockdown connection; later replies are normal
//   "browse_fault": FAULT
//   "icons": ICON                               for apps without their own
//
// FAULT: {"kind": "error" | "drop" | "stall" | "garbage" | "oversized" | "truncate" | "endless",
//         "error": "APIInternalError", "description": "...", "after": N, "interval_ms": 50}:
//         after N good replies the phone sends the error (either key may be left out), closes
//         the connection, never answers again, sends a frame that is no property list, announces
//         a frame past any cap, sends half a frame and closes, or goes on replying without end
//         (Browse pages without apps, uninstall progress), one reply every interval_ms.
// ICON:  {"latency_ms": 200, "failure": "none" | "error" | "missing" | "empty" | "drop" |
//         "truncate" | "garbage", "times": N}: the failure meets only the app's first N icon
//         requests (all when absent).
#include "sim/ios/scenario.hpp"
#include "sim/random.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <fstream>
#include <set>

namespace voxtrel::sim::ios {

namespace {

using nlohmann::json;
using Result = std::expected<void, std::string>;

using voxtrel::sim::Random;

constexpr std::array first_words{"Acme", "Bluefin", "Cobalt", "Driftly", "Ember", "Fernway", "Glimmer", "Harbor",
                                 "Inkwell", "Juniper", "Kestrel", "Lumen", "Meadow", "Nimbus", "Orchid", "Pebble"};
constexpr std::array second_words{"Notes", "Camera", "Weather", "Music", "Wallet", "Maps", "Reader", "Chat",
                                  "Fitness", "Photos", "Scanner", "Radio", "Tasks", "Recipes", "Puzzle", "Travel"};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Result only_fields(const json& object, const char* what, std::initializer_list<const char*> allowed) {
  if (!object.is_object()) return std::unexpected(std::string(what) + " must be an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* name : allowed) known = known || key == name;
    if (!known) return std::unexpected(std::string("unknown field ") + what + "." + key);
  }
  return {};
}

template <class T>
Result read(const json& object, const char* key, T& out) {
  if (!object.contains(key)) return {};
  try {
    out = object.at(key).get<T>();
  } catch (const json::exception&) {
    return std::unexpected(std::string("field ") + key + " has the wrong type");
  }
  return {};
}

// Reads several fields, keeping the first failure.
struct Fields {
  const json& object;
  Result status{};
  template <class T>
  Fields& operator()(const char* key, T& out) {
    if (status) status = read(object, key, out);
    return *this;
  }
  Result result() const { return status; }
};

std::expected<Fault, std::string> read_fault(const json& object) {
  if (auto ok = only_fields(object, "fault", {"kind", "error", "description", "after", "interval_ms"}); !ok)
    return std::unexpected(ok.error());
  Fault fault;
  std::string kind = "error";
  std::string error, description;
  std::uint32_t interval = 0;
  if (auto ok = Fields{object}("kind", kind)("after", fault.after)("error", error)("description", description)("interval_ms", interval).result();
      !ok)
    return std::unexpected(ok.error());
  if (interval > 600'000) return std::unexpected("fault.interval_ms is at most 600000");
  fault.interval = std::chrono::milliseconds(interval);
  static const std::map<std::string, Fault::Kind> kinds{
      {"error", Fault::Kind::error},         {"drop", Fault::Kind::drop},         {"stall", Fault::Kind::stall},
      {"garbage", Fault::Kind::garbage},     {"oversized", Fault::Kind::oversized}, {"truncate", Fault::Kind::truncate},
      {"endless", Fault::Kind::endless}};
  const auto found = kinds.find(kind);
  if (found == kinds.end()) return std::unexpected("fault.kind takes error, drop, stall, garbage, oversized, truncate or endless");
  fault.kind = found->second;
  if (object.contains("error")) fault.error = error;
  if (object.contains("description")) fault.description = description;
  if (fault.kind == Fault::Kind::error && !fault.error && !fault.description)
    return std::unexpected("an error fault needs error or description");
  return fault;
}

std::expected<IconBehaviour, std::string> read_icon(const json& object) {
  if (auto ok = only_fields(object, "icon", {"latency_ms", "failure", "times"}); !ok) return std::unexpected(ok.error());
  IconBehaviour icon;
  std::uint32_t latency = 0;
  std::string failure = "none";
  if (auto ok = Fields{object}("latency_ms", latency)("failure", failure)("times", icon.times).result(); !ok)
    return std::unexpected(ok.error());
  if (latency > 600'000) return std::unexpected("icon.latency_ms is at most 600000");
  icon.latency = std::chrono::milliseconds(latency);
  static const std::map<std::string, IconBehaviour::Failure> failures{
      {"none", IconBehaviour::Failure::none},       {"error", IconBehaviour::Failure::error},
      {"missing", IconBehaviour::Failure::missing}, {"empty", IconBehaviour::Failure::empty},
      {"drop", IconBehaviour::Failure::drop},       {"truncate", IconBehaviour::Failure::truncate},
      {"garbage", IconBehaviour::Failure::garbage}};
  const auto found = failures.find(failure);
  if (found == failures.end()) return std::unexpected("icon.failure takes none, error, missing, empty, drop, truncate or garbage");
  icon.failure = found->second;
  return icon;
}

std::expected<App, std::string> read_app(const json& object) {
  if (auto ok = only_fields(object, "app", {"bundle_id", "display_name", "name", "short_version", "version", "type", "static",
                                            "dynamic", "icon", "uninstall_fault", "offloaded", "protected"});
      !ok)
    return std::unexpected(ok.error());
  App app;
  if (!object.contains("bundle_id")) return std::unexpected("an app needs bundle_id");
  std::string display;
  if (auto ok = Fields{object}("bundle_id", app.bundle_id)("name", app.name)("short_version", app.short_version)("version", app.version)("type", app.type)("static", app.static_bytes)("dynamic", app.dynamic_bytes)("offloaded", app.offloaded)("protected", app.survives_uninstall).result(); !ok)
    return std::unexpected(ok.error());
  if (app.name.empty()) app.name = app.bundle_id.substr(app.bundle_id.rfind('.') + 1);
  if (!object.contains("display_name")) app.display_name = app.name;
  else if (!object["display_name"].is_null()) {
    if (auto ok = Fields{object}("display_name", display).result(); !ok) return std::unexpected(ok.error());
    app.display_name = display;
  }
  if (object.contains("icon")) {
    auto icon = read_icon(object["icon"]);
    if (!icon) return std::unexpected(icon.error());
    app.icon = *icon;
  }
  if (object.contains("uninstall_fault")) {
    auto fault = read_fault(object["uninstall_fault"]);
    if (!fault) return std::unexpected(fault.error());
    app.uninstall_fault = *fault;
  }
  return app;
}

std::expected<PhoneConfig, std::string> read_phone(const json& object) {
  if (auto ok = only_fields(object, "phone",
                            {"udid", "name", "version", "product_type", "build_version", "connections", "apps", "generate",
                             "page_size", "locked", "never_trusted", "trust_reset", "service_tls", "binary_plists", "digest",
                             "value_errors", "value_delays", "lockdown_fault", "browse_fault", "icons", "certificates", "impostor",
                             "trust_reset_tls", "trust_pending", "password_protected", "tls_max",
                             "browse_placeholders"});
      !ok)
    return std::unexpected(ok.error());
  PhoneConfig phone;
  std::string digest = "sha1", certificates = "libimobiledevice", password_protected, tls_max;
  std::vector<std::string> connections{"usb"};
  if (auto ok = Fields{object}("udid", phone.udid)("name", phone.name)("version", phone.version)("product_type", phone.product_type)("build_version", phone.build_version)("connections", connections)("page_size", phone.page_size)("locked", phone.locked)("never_trusted", phone.never_trusted)("trust_reset", phone.trust_reset)("service_tls", phone.service_tls)("binary_plists", phone.binary_plists)("digest", digest)("value_errors", phone.value_errors).result(); !ok)
    return std::unexpected(ok.error());
  if (auto ok = Fields{object}("certificates", certificates)("impostor", phone.impostor)("trust_reset_tls", phone.trust_reset_tls)("trust_pending", phone.trust_pending)("password_protected", password_protected)("tls_max", tls_max)("browse_placeholders", phone.browse_placeholders).result(); !ok)
    return std::unexpected(ok.error());
  if (phone.udid.empty() || phone.udid.size() > 64 || phone.udid.find_first_of("/\\") != std::string::npos)
    return std::unexpected("a phone needs a udid (at most 64 characters, no slashes)");
  if (phone.page_size == 0) return std::unexpected("page_size must be positive");
  if (digest != "sha1" && digest != "sha256") return std::unexpected("digest takes sha1 or sha256");
  phone.digest = digest == "sha1" ? Digest::sha1 : Digest::sha256;
  if (certificates != "libimobiledevice" && certificates != "named") return std::unexpected("certificates takes libimobiledevice or named");
  phone.certificates = certificates == "named" ? CertificateShape::named : CertificateShape::libimobiledevice;
  if (object.contains("password_protected")) {
    if (password_protected != "StartSession" && password_protected != "StartService")
      return std::unexpected("password_protected takes StartSession or StartService");
    phone.password_protected = password_protected;
  }
  if (object.contains("tls_max")) {
    static const std::map<std::string, TlsVersion> versions{{"1.0", TlsVersion::v1_0}, {"1.2", TlsVersion::v1_2}, {"1.3", TlsVersion::v1_3}};
    const auto found = versions.find(tls_max);
    if (found == versions.end()) return std::unexpected("tls_max takes 1.0, 1.2 or 1.3");
    phone.tls_max = found->second;
  }
  if (phone.trust_pending && phone.never_trusted) return std::unexpected("trust_pending and never_trusted exclude each other");
  phone.connections.clear();
  for (const auto& name : connections) {
    if (name == "usb") phone.connections.push_back(Connection::usb);
    else if (name == "network") phone.connections.push_back(Connection::network);
    else if (name == "network_without_address") phone.connections.push_back(Connection::network_without_address);
    else return std::unexpected("connections take usb, network or network_without_address");
  }
  if (object.contains("apps")) {
    if (!object["apps"].is_array()) return std::unexpected("apps must be an array");
    for (const auto& entry : object["apps"]) {
      auto app = read_app(entry);
      if (!app) return std::unexpected(app.error());
      phone.apps.push_back(std::move(*app));
    }
  }
  if (object.contains("generate")) {
    const auto& generate = object["generate"];
    if (auto ok = only_fields(generate, "generate", {"count", "seed"}); !ok) return std::unexpected(ok.error());
    std::uint32_t count = 0;
    std::uint64_t seed = 1;
    if (auto ok = Fields{generate}("count", count)("seed", seed).result(); !ok)
      return std::unexpected(ok.error());
    if (count > 100'000) return std::unexpected("generate.count is at most 100000");
    for (auto& app : generate_apps(count, seed)) phone.apps.push_back(std::move(app));
  }
  std::map<std::string, std::uint32_t> delays;
  if (auto ok = Fields{object}("value_delays", delays).result(); !ok) return std::unexpected(ok.error());
  for (const auto& [key, ms] : delays) {
    if (ms > 600'000) return std::unexpected("value_delays take at most 600000 ms");
    phone.value_delays[key] = std::chrono::milliseconds(ms);
  }
  if (object.contains("lockdown_fault")) {
    auto fault = read_fault(object["lockdown_fault"]);
    if (!fault) return std::unexpected(fault.error());
    phone.lockdown_fault = *fault;
  }
  if (object.contains("browse_fault")) {
    auto fault = read_fault(object["browse_fault"]);
    if (!fault) return std::unexpected(fault.error());
    phone.browse_fault = *fault;
  }
  if (object.contains("icons")) {
    auto icons = read_icon(object["icons"]);
    if (!icons) return std::unexpected(icons.error());
    phone.icons = *icons;
  }
  return phone;
}

}  // namespace

std::vector<App> generate_apps(std::uint32_t count, std::uint64_t seed) {
  Random random{seed};
  std::vector<App> apps;
  std::set<std::string> taken;
  for (std::uint32_t i = 0; apps.size() < count; ++i) {
    const std::string first = first_words[random.below(first_words.size())];
    const std::string second = second_words[random.below(second_words.size())];
    App app;
    app.name = first + " " + second;
    app.bundle_id = "com." + lower(first) + "." + lower(second) + (i < first_words.size() * second_words.size() ? "" : std::to_string(i));
    if (!taken.insert(app.bundle_id).second) continue;
    app.display_name = app.name;
    app.short_version = std::to_string(1 + random.below(9)) + "." + std::to_string(random.below(20)) + "." + std::to_string(random.below(10));
    app.version = std::to_string(100 + random.below(9000));
    app.static_bytes = random.sized(200'000, 3'000'000'000);
    app.dynamic_bytes = random.below(5) == 0 ? 0 : random.sized(4'096, 8'000'000'000);
    apps.push_back(std::move(app));
  }
  return apps;
}

std::expected<std::vector<PhoneConfig>, std::string> load_scenario(const json& scenario) {
  if (auto ok = only_fields(scenario, "scenario", {"phones"}); !ok) return std::unexpected(ok.error());
  if (!scenario.contains("phones") || !scenario["phones"].is_array()) return std::unexpected("scenario.phones must be an array");
  std::vector<PhoneConfig> phones;
  std::set<std::string> udids;
  for (const auto& entry : scenario["phones"]) {
    auto phone = read_phone(entry);
    if (!phone) return std::unexpected(phone.error());
    if (!udids.insert(phone->udid).second) return std::unexpected("two phones share the udid " + phone->udid);
    phones.push_back(std::move(*phone));
  }
  return phones;
}

std::expected<std::vector<PhoneConfig>, std::string> load_scenario_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) return std::unexpected("cannot read " + path.string());
  const json scenario = json::parse(file, nullptr, false);
  if (scenario.is_discarded()) return std::unexpected(path.string() + " is not JSON");
  return load_scenario(scenario);
}

std::vector<PhoneConfig> default_phones() {
  PhoneConfig phone;
  phone.udid = "00008110-001A2B3C4D5E6F70";
  phone.name = "Quill's iPhone";
  phone.apps = generate_apps(12, 1);
  return {std::move(phone)};
}

}  // namespace voxtrel::sim::ios
