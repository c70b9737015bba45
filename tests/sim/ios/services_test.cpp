// Lockdown, the mux's pair records and app management as a client meets them, each phone served
// in-process over a socket pair: requests refused before the first unlock, trust that arrives
// later, offloaded apps, and uninstalls that complete without removing anything.
#include "sim/ios/mux.hpp"
#include "sim/ios/server.hpp"
#include "sim/ios/services.hpp"
#include "sim/ios/test_peer.hpp"
#include "sim/ios/wire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace voxtrel::sim::ios {
namespace {

using testing::client_context;
using testing::Peer;
using testing::record_item;

std::unique_ptr<Phone> make_phone(PhoneConfig config) {
  if (config.udid.empty()) config.udid = "00008110-0001";
  auto phone = Phone::create(std::move(config), "BUID");
  EXPECT_TRUE(phone) << phone.error();
  return phone ? std::move(*phone) : nullptr;
}

Peer::Serve lockdown_of(Phone& phone) {
  return [&phone](Stream& stream, Context& context) { serve_lockdown(phone, stream, context); };
}
Peer::Serve installation_proxy_of(Phone& phone) {
  return [&phone](Stream& stream, Context& context) { serve_installation_proxy(phone, stream, context); };
}

Dict request(const char* name) {
  Dict out;
  out.text("Request", name);
  return out;
}

Dict start_session(const Phone& phone) {
  Dict out = request("StartSession");
  out.text("HostID", phone.host_id()).text("SystemBUID", "BUID");
  return out;
}

Plist strings(const std::vector<std::string>& texts) {
  Plist array(plist_new_array());
  for (const auto& text : texts) plist_array_append_item(array.get(), plist_new_string(text.c_str()));
  return array;
}

std::set<std::string> keys(plist_t dict) {
  std::set<std::string> out;
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return out;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    if (!key) break;
    out.insert(key);
    std::free(key);
  }
  std::free(iter);
  return out;
}

// Lockdown answers PasswordProtected to the one request the scenario names; everything else
// behaves as on an unlocked phone.
TEST(Lockdown, BeforeFirstUnlockRefusesOnlyTheNamedRequest) {
  for (const std::string refused : {"StartSession", "StartService"}) {
    SCOPED_TRACE(refused);
    PhoneConfig config;
    config.name = "Bench";
    config.password_protected = refused;
    const auto phone = make_phone(config);
    ASSERT_TRUE(phone);
    Peer peer(lockdown_of(*phone));
    Dict name = request("GetValue");
    name.text("Key", "DeviceName");
    Plist reply = peer.ask(name);
    ASSERT_TRUE(reply);
    EXPECT_EQ(get_string(reply.get(), "Value"), "Bench");

    reply = peer.ask(start_session(*phone));
    ASSERT_TRUE(reply);
    EXPECT_EQ(get_string(reply.get(), "Request"), "StartSession");
    if (refused == "StartSession") {
      EXPECT_EQ(get_string(reply.get(), "Error"), "PasswordProtected");
      // The connection goes on.
      reply = peer.ask(name);
      ASSERT_TRUE(reply);
      EXPECT_EQ(get_string(reply.get(), "Value"), "Bench");
      continue;
    }
    ASSERT_EQ(get_string(reply.get(), "Error"), std::nullopt);
    const SslCtxPtr client = client_context(record_item(*phone, "HostCertificate"), record_item(*phone, "HostPrivateKey"));
    ASSERT_TRUE(client && peer.start_tls(client.get()));
    Dict service = request("StartService");
    service.text("Service", std::string(installation_proxy_name));
    reply = peer.ask(service);
    ASSERT_TRUE(reply);
    EXPECT_EQ(get_string(reply.get(), "Request"), "StartService");
    EXPECT_EQ(get_string(reply.get(), "Error"), "PasswordProtected");
    EXPECT_EQ(get_uint(reply.get(), "Port"), std::nullopt);
  }
}

TEST(Lockdown, TrustResetAfterStartSessionFailsInTheHandshake) {
  PhoneConfig config;
  config.trust_reset_tls = true;
  const auto phone = make_phone(config);
  ASSERT_TRUE(phone);
  Peer peer(lockdown_of(*phone));
  const Plist reply = peer.ask(start_session(*phone));
  ASSERT_TRUE(reply);
  EXPECT_EQ(get_string(reply.get(), "Error"), std::nullopt);
  EXPECT_TRUE(get_bool(reply.get(), "EnableSessionSSL").value_or(false));
  const SslCtxPtr client = client_context(record_item(*phone, "HostCertificate"), record_item(*phone, "HostPrivateKey"));
  ASSERT_TRUE(client);
  // With TLS 1.3 the refusal shows at the first read after the client's side finished.
  Dict name = request("GetValue");
  name.text("Key", "DeviceName");
  EXPECT_FALSE(peer.start_tls(client.get()) && peer.ask(name));
  peer.join();
}

// The mux's answer to one plist message.
Plist mux_ask(Peer& peer, const Dict& message) {
  if (!peer.send_raw(encode_mux_message(7, serialize(message.get(), PlistForm::xml)))) return nullptr;
  std::array<unsigned char, 16> header{};
  if (!peer.read_raw(header.data(), header.size())) return nullptr;
  const auto length = mux_payload_length(decode_mux_header(header));
  if (!length) return nullptr;
  std::string payload(*length, '\0');
  return peer.read_raw(payload.data(), payload.size()) ? parse_dict(payload) : nullptr;
}

Plist read_pair_record(const Directory& directory, const std::string& udid) {
  Peer peer([&directory](Stream& stream, Context& context) { serve_mux(stream, directory, context); });
  Dict message;
  message.text("MessageType", "ReadPairRecord").text("PairRecordID", udid);
  return mux_ask(peer, message);
}

TEST(TrustPending, NoRecordAndNoSessionUntilTheUserTrusts) {
  PhoneConfig config;
  config.trust_pending = true;
  const auto phone = make_phone(config);
  ASSERT_TRUE(phone);
  const Directory directory{{{1, phone.get(), Connection::usb}}, "BUID"};

  Plist reply = read_pair_record(directory, phone->config().udid);
  ASSERT_TRUE(reply);
  EXPECT_EQ(get_string(reply.get(), "MessageType"), "Result");
  EXPECT_EQ(get_uint(reply.get(), "Number"), 2u);
  {
    Peer peer(lockdown_of(*phone));
    reply = peer.ask(start_session(*phone));
    ASSERT_TRUE(reply);
    EXPECT_EQ(get_string(reply.get(), "Error"), "InvalidHostID");
  }

  EXPECT_TRUE(phone->grant_trust());
  EXPECT_FALSE(phone->grant_trust()) << "only once";

  reply = read_pair_record(directory, phone->config().udid);
  ASSERT_TRUE(reply);
  const auto data = get_data(reply.get(), "PairRecordData");
  ASSERT_TRUE(data);
  const Plist record = parse_dict(*data);
  EXPECT_EQ(get_string(record.get(), "HostID"), phone->host_id());
  Peer peer(lockdown_of(*phone));
  reply = peer.ask(start_session(*phone));
  ASSERT_TRUE(reply);
  EXPECT_EQ(get_string(reply.get(), "Error"), std::nullopt);
  EXPECT_TRUE(get_bool(reply.get(), "EnableSessionSSL").value_or(false));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(TrustPending, GrantingSavesTheRecordFileAndLogsOnce) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto records = dir.path() / "records";
  Log log(dir.path() / "log");
  PhoneConfig pending, trusted;
  pending.udid = "PENDING-1";
  pending.trust_pending = true;
  trusted.udid = "TRUSTED-1";
  auto server = Server::create({pending, trusted}, log);
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->save_pair_records(records));
  EXPECT_TRUE(std::filesystem::exists(records / "TRUSTED-1.plist"));
  EXPECT_FALSE(std::filesystem::exists(records / "PENDING-1.plist"));

  for (int round = 0; round < 2; ++round) ASSERT_TRUE((*server)->grant_pending_trust(records));
  const Plist saved = parse_dict(read_file(records / "PENDING-1.plist"));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(get_data(saved.get(), "HostCertificate"));
  const std::string lines = read_file(dir.path() / "log");
  EXPECT_EQ(lines, "PENDING-1 trusted\n");
}

// A phone with an installed app, an offloaded one (placeholder, no app bundle left) and a system
// app that survives its uninstall.
PhoneConfig phone_with_apps() {
  PhoneConfig config;
  App notes, cloud, weather;
  notes.bundle_id = "com.acme.notes";
  notes.name = "Notes";
  notes.display_name = "Notes";
  notes.static_bytes = 5'000'000;
  cloud.bundle_id = "com.acme.cloud";
  cloud.name = "Cloud";
  cloud.display_name = "Cloud Drive";
  cloud.offloaded = true;
  cloud.static_bytes = 0;
  cloud.dynamic_bytes = 4096;
  weather.bundle_id = "com.apple.weather";
  weather.name = "Weather";
  weather.display_name = "Weather";
  weather.type = "System";
  weather.survives_uninstall = true;
  config.apps = {notes, cloud, weather};
  return config;
}

// ClientOptions of Browse and Lookup; each key present only when set.
struct Options {
  std::optional<std::vector<std::string>> ids, attributes;
  std::optional<std::string> type;
  std::optional<bool> placeholders;

  Options with_ids(std::vector<std::string> value) const { return copy([&](Options& o) { o.ids = std::move(value); }); }
  Options with_attributes(std::vector<std::string> value) const { return copy([&](Options& o) { o.attributes = std::move(value); }); }
  Options with_type(std::string value) const { return copy([&](Options& o) { o.type = std::move(value); }); }
  Options with_placeholders(bool value) const { return copy([&](Options& o) { o.placeholders = value; }); }

private:
  template <class F>
  Options copy(F change) const {
    Options out = *this;
    change(out);
    return out;
  }
};

Dict command(const char* name, const Options& options) {
  Dict client_options;
  if (options.type) client_options.text("ApplicationType", *options.type);
  if (options.ids) client_options.node("BundleIDs", strings(*options.ids));
  if (options.attributes) client_options.node("ReturnAttributes", strings(*options.attributes));
  if (options.placeholders) client_options.boolean("ShowPlaceholders", *options.placeholders);
  Dict out;
  out.text("Command", name).node("ClientOptions", client_options.release());
  return out;
}

// The LookupResult of one Lookup; each request gets exactly one reply, so a stray frame would
// show as the wrong answer to the next request.
Plist lookup(Peer& peer, const Options& options) {
  Plist reply = peer.ask(command("Lookup", options));
  if (!reply) return nullptr;
  EXPECT_EQ(get_string(reply.get(), "Status"), "Complete");
  const plist_t result = plist_dict_get_item(reply.get(), "LookupResult");
  return Plist(result ? plist_copy(result) : nullptr);
}

const std::set<std::string> installed{"com.acme.notes", "com.apple.weather"};
const std::set<std::string> everything{"com.acme.notes", "com.acme.cloud", "com.apple.weather"};

TEST(InstallationProxy, LookupAnswersWithTheInstalledAppsAskedFor) {
  const auto phone = make_phone(phone_with_apps());
  ASSERT_TRUE(phone);
  Peer peer(installation_proxy_of(*phone));
  const struct {
    const char* name;
    Options options;
    std::set<std::string> found;
  } cases[] = {
      {"ids, one unknown", Options().with_ids({"com.acme.notes", "com.nowhere.app"}), {"com.acme.notes"}},
      {"an offloaded id", Options().with_ids({"com.acme.cloud"}), {}},
      {"an offloaded id, placeholders off", Options().with_ids({"com.acme.cloud"}).with_placeholders(false), {}},
      {"an offloaded id with placeholders", Options().with_ids({"com.acme.cloud"}).with_placeholders(true), {"com.acme.cloud"}},
      {"every user app", Options().with_type("User"), {"com.acme.notes"}},
      {"every user app with placeholders", Options().with_type("User").with_placeholders(true), {"com.acme.notes", "com.acme.cloud"}},
      {"every app", Options(), installed},
      {"every app of any type with placeholders", Options().with_type("Any").with_placeholders(true), everything},
      {"system ids", Options().with_ids({"com.apple.weather"}).with_type("System"), {"com.apple.weather"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plist result = lookup(peer, c.options);
    ASSERT_TRUE(result);
    EXPECT_EQ(keys(result.get()), c.found);
  }
}

TEST(InstallationProxy, PlaceholdersCarryTheirFlagsAndOnlyAskedAttributes) {
  const auto phone = make_phone(phone_with_apps());
  ASSERT_TRUE(phone);
  Peer peer(installation_proxy_of(*phone));
  const std::vector<std::string> ids{"com.acme.notes", "com.acme.cloud"};
  const struct {
    const char* name;
    std::optional<std::vector<std::string>> attributes;
    std::set<std::string> notes_keys, cloud_keys;  // a key list of "*" means: every attribute
  } cases[] = {
      {"all attributes", std::nullopt, {"*"}, {"*"}},
      {"flags asked", std::vector<std::string>{"CFBundleIdentifier", "IsPlaceholder", "IsDemotedApp", "StaticDiskUsage"},
       {"CFBundleIdentifier", "StaticDiskUsage"},
       {"CFBundleIdentifier", "IsPlaceholder", "IsDemotedApp", "StaticDiskUsage"}},
      {"flags not asked", std::vector<std::string>{"CFBundleIdentifier", "CFBundleDisplayName"},
       {"CFBundleIdentifier", "CFBundleDisplayName"},
       {"CFBundleIdentifier", "CFBundleDisplayName"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = Options().with_ids(ids).with_placeholders(true);
    if (c.attributes) options = options.with_attributes(*c.attributes);
    const Plist result = lookup(peer, options);
    ASSERT_TRUE(result);
    const plist_t notes = plist_dict_get_item(result.get(), "com.acme.notes");
    const plist_t cloud = plist_dict_get_item(result.get(), "com.acme.cloud");
    ASSERT_TRUE(notes && cloud);
    if (c.attributes) {
      EXPECT_EQ(keys(notes), c.notes_keys);
      EXPECT_EQ(keys(cloud), c.cloud_keys);
    } else {
      EXPECT_FALSE(plist_dict_get_item(notes, "IsPlaceholder")) << "installed apps carry no placeholder flag";
      EXPECT_EQ(get_string(cloud, "CFBundleDisplayName"), "Cloud Drive");
      EXPECT_EQ(get_string(cloud, "CFBundleIdentifier"), "com.acme.cloud");
      EXPECT_EQ(get_string(cloud, "ApplicationType"), "User");
    }
    if (keys(cloud).contains("IsPlaceholder") || !c.attributes) {
      EXPECT_EQ(get_bool(cloud, "IsPlaceholder"), true);
      EXPECT_EQ(get_bool(cloud, "IsDemotedApp"), true);
    }
    if (keys(cloud).contains("StaticDiskUsage")) {
      EXPECT_EQ(get_uint(cloud, "StaticDiskUsage"), 0u);
    }
  }
}

// The bundle identifiers a whole Browse lists, pages and all.
std::set<std::string> browse(Peer& peer, const Options& options) {
  std::set<std::string> ids;
  if (!peer.send(command("Browse", options))) return ids;
  for (Plist reply = peer.receive(); reply; reply = peer.receive()) {
    const plist_t list = plist_dict_get_item(reply.get(), "CurrentList");
    for (std::uint32_t i = 0; list && i < plist_array_get_size(list); ++i)
      ids.insert(get_string(plist_array_get_item(list, i), "CFBundleIdentifier").value_or("?"));
    if (get_string(reply.get(), "Status") == "Complete") break;
  }
  return ids;
}

TEST(InstallationProxy, BrowseListsPlaceholdersOnlyWhenAsked) {
  PhoneConfig config = phone_with_apps();
  config.page_size = 1;
  const auto phone = make_phone(config);
  ASSERT_TRUE(phone);
  Peer peer(installation_proxy_of(*phone));
  EXPECT_EQ(browse(peer, Options().with_type("Any")), installed);
  EXPECT_EQ(browse(peer, Options().with_type("Any").with_placeholders(false)), installed);
  EXPECT_EQ(browse(peer, Options().with_type("Any").with_placeholders(true)), everything);
  EXPECT_EQ(browse(peer, Options().with_type("User").with_placeholders(true)), (std::set<std::string>{"com.acme.notes", "com.acme.cloud"}));
}

TEST(InstallationProxy, UninstallCompletesButRemovesOnlyWhatIsInstalledAndNotProtected) {
  const auto phone = make_phone(phone_with_apps());
  ASSERT_TRUE(phone);
  Peer peer(installation_proxy_of(*phone));
  const struct {
    const char* id;
    std::set<std::string> left;
  } cases[] = {
      {"com.nowhere.app", everything},
      {"com.apple.weather", everything},
      {"com.acme.cloud", {"com.acme.notes", "com.apple.weather"}},
      {"com.acme.notes", {"com.apple.weather"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Dict uninstall;
    uninstall.text("Command", "Uninstall").text("ApplicationIdentifier", c.id);
    ASSERT_TRUE(peer.send(uninstall));
    std::uint32_t progress = 0;
    Plist reply;
    for (reply = peer.receive(); reply && get_string(reply.get(), "Status") != "Complete"; reply = peer.receive()) {
      EXPECT_EQ(get_string(reply.get(), "Error"), std::nullopt);
      if (get_uint(reply.get(), "PercentComplete")) ++progress;
    }
    ASSERT_TRUE(reply) << "the uninstall ends in Complete";
    EXPECT_EQ(get_string(reply.get(), "Error"), std::nullopt);
    EXPECT_GT(progress, 0u);
    const Plist result = lookup(peer, Options().with_type("Any").with_placeholders(true));
    ASSERT_TRUE(result);
    EXPECT_EQ(keys(result.get()), c.left);
  }
}

}  // namespace
}  // namespace voxtrel::sim::ios
