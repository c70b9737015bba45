// The scenario loader: typos refused, faults read as written, generated apps stable and unique;
// and the device list a scenario produces.
#include "sim/ios/mux.hpp"
#include "sim/ios/scenario.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace voxtrel::sim::ios {
namespace {

using nlohmann::json;

TEST(Scenario, RefusesUnknownFieldsAndBadValues) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"phones": [{"udid": "A", "nme": "x"}]})", "unknown field phone.nme"},
      {R"({"phone": []})", "unknown field scenario.phone"},
      {R"({"phones": [{"udid": "A", "apps": [{"bundle_id": "a.b", "size": 1}]}]})", "unknown field app.size"},
      {R"({"phones": [{"name": "x"}]})", "a phone needs a udid"},
      {R"({"phones": [{"udid": "../x"}]})", "a phone needs a udid"},
      {R"({"phones": [{"udid": "A"}, {"udid": "A"}]})", "two phones share the udid A"},
      {R"({"phones": [{"udid": "A", "page_size": 0}]})", "page_size must be positive"},
      {R"({"phones": [{"udid": "A", "locked": "yes"}]})", "field locked has the wrong type"},
      {R"({"phones": [{"udid": "A", "browse_fault": {"kind": "error"}}]})", "an error fault needs error or description"},
      {R"({"phones": [{"udid": "A", "browse_fault": {"kind": "hang"}}]})", "fault.kind takes error, drop, stall"},
      {R"({"phones": [{"udid": "A", "lockdown_fault": {"kind": "endless", "interval_ms": 600001}}]})", "fault.interval_ms is at most"},
      {R"({"phones": [{"udid": "A", "value_delays": {"DeviceName": 600001}}]})", "value_delays take at most"},
      {R"({"phones": [{"udid": "A", "value_delays": {"DeviceName": "slow"}}]})", "field value_delays has the wrong type"},
      {R"({"phones": [{"udid": "A", "icons": {"failure": "slow"}}]})", "icon.failure takes"},
      {R"({"phones": [{"udid": "A", "connections": ["wifi"]}]})", "connections take"},
      {R"({"phones": [{"udid": "A", "generate": {"count": 100001}}]})", "generate.count is at most 100000"},
      {R"({"phones": [{"udid": "A", "certificates": "apple"}]})", "certificates takes libimobiledevice or named"},
      {R"({"phones": [{"udid": "A", "certificates": null}]})", "field certificates has the wrong type"},
      {R"({"phones": [{"udid": "A", "impostor": "yes"}]})", "field impostor has the wrong type"},
      {R"({"phones": [{"udid": "A", "trust_reset_tls": 1}]})", "field trust_reset_tls has the wrong type"},
      {R"({"phones": [{"udid": "A", "trust_pending": true, "never_trusted": true}]})", "trust_pending and never_trusted exclude"},
      {R"({"phones": [{"udid": "A", "password_protected": "Pair"}]})", "password_protected takes StartSession or StartService"},
      {R"({"phones": [{"udid": "A", "password_protected": "startsession"}]})", "password_protected takes"},
      {R"({"phones": [{"udid": "A", "password_protected": true}]})", "field password_protected has the wrong type"},
      {R"({"phones": [{"udid": "A", "tls_max": "1.1"}]})", "tls_max takes 1.0, 1.2 or 1.3"},
      {R"({"phones": [{"udid": "A", "tls_max": "TLSv1.2"}]})", "tls_max takes"},
      {R"({"phones": [{"udid": "A", "tls_max": 1.2}]})", "field tls_max has the wrong type"},
      {R"({"phones": [{"udid": "A", "apps": [{"bundle_id": "a.b", "placeholder": true}]}]})", "unknown field app.placeholder"},
      {R"({"phones": [{"udid": "A", "apps": [{"bundle_id": "a.b", "offloaded": 1}]}]})", "field offloaded has the wrong type"},
      {R"({"phones": [{"udid": "A", "apps": [{"bundle_id": "a.b", "protected": "yes"}]}]})", "field protected has the wrong type"},
  };
  for (const auto& [text, message] : cases) {
    const auto loaded = load_scenario(json::parse(text));
    ASSERT_FALSE(loaded) << text;
    EXPECT_NE(loaded.error().find(message), std::string::npos) << text << " gave " << loaded.error();
  }
}

TEST(Scenario, ReadsAppsFaultsAndSwitches) {
  const auto loaded = load_scenario(json::parse(R"({"phones": [{
    "udid": "00008030-0001", "name": "Bench", "page_size": 7, "service_tls": true, "trust_reset": true,
    "connections": ["usb", "network_without_address"], "value_errors": {"ProductVersion": "GetProhibited"},
    "browse_fault": {"kind": "drop", "after": 2}, "value_delays": {"DeviceName": 1500},
    "lockdown_fault": {"kind": "endless", "interval_ms": 20, "after": 1},
    "apps": [{"bundle_id": "com.acme.notes", "display_name": null, "static": 10, "dynamic": 20,
              "uninstall_fault": {"error": "APIInternalError"}, "icon": {"latency_ms": 50, "failure": "missing"}}]}]})"));
  ASSERT_TRUE(loaded) << loaded.error();
  const PhoneConfig& phone = loaded->at(0);
  EXPECT_EQ(phone.name, "Bench");
  EXPECT_EQ(phone.page_size, 7u);
  EXPECT_TRUE(phone.service_tls && phone.trust_reset && !phone.never_trusted);
  EXPECT_EQ(phone.connections, (std::vector{Connection::usb, Connection::network_without_address}));
  EXPECT_EQ(phone.value_errors.at("ProductVersion"), "GetProhibited");
  ASSERT_TRUE(phone.browse_fault);
  EXPECT_EQ(phone.browse_fault->kind, Fault::Kind::drop);
  EXPECT_EQ(phone.browse_fault->after, 2u);
  EXPECT_EQ(phone.value_delays.at("DeviceName").count(), 1500);
  ASSERT_TRUE(phone.lockdown_fault);
  EXPECT_EQ(phone.lockdown_fault->kind, Fault::Kind::endless);
  EXPECT_EQ(phone.lockdown_fault->interval.count(), 20);
  const App& app = phone.apps.at(0);
  EXPECT_EQ(app.display_name, std::nullopt);
  EXPECT_EQ(app.name, "notes");
  EXPECT_EQ(app.static_bytes + app.dynamic_bytes, 30u);
  ASSERT_TRUE(app.uninstall_fault);
  EXPECT_EQ(app.uninstall_fault->error, "APIInternalError");
  EXPECT_EQ(app.uninstall_fault->description, std::nullopt);
  ASSERT_TRUE(app.icon);
  EXPECT_EQ(app.icon->failure, IconBehaviour::Failure::missing);
  EXPECT_EQ(app.icon->latency.count(), 50);
}

TEST(Scenario, ReadsPairingTrustAndTlsFields) {
  struct Expected {
    CertificateShape certificates = CertificateShape::libimobiledevice;
    bool impostor = false, trust_reset_tls = false, trust_pending = false;
    std::optional<std::string> password_protected;
    std::optional<TlsVersion> tls_max;
  };
  using Change = void (*)(Expected&);
  const std::pair<const char*, Change> cases[] = {
      {R"({})", [](Expected&) {}},
      {R"({"certificates": "libimobiledevice"})", [](Expected&) {}},
      {R"({"certificates": "named", "digest": "sha256"})", [](Expected& e) { e.certificates = CertificateShape::named; }},
      {R"({"impostor": true})", [](Expected& e) { e.impostor = true; }},
      {R"({"trust_reset_tls": true})", [](Expected& e) { e.trust_reset_tls = true; }},
      {R"({"trust_pending": true})", [](Expected& e) { e.trust_pending = true; }},
      {R"({"trust_pending": false, "never_trusted": true})", [](Expected&) {}},
      {R"({"password_protected": "StartSession"})", [](Expected& e) { e.password_protected = "StartSession"; }},
      {R"({"password_protected": "StartService"})", [](Expected& e) { e.password_protected = "StartService"; }},
      {R"({"tls_max": "1.0"})", [](Expected& e) { e.tls_max = TlsVersion::v1_0; }},
      {R"({"tls_max": "1.2"})", [](Expected& e) { e.tls_max = TlsVersion::v1_2; }},
      {R"({"tls_max": "1.3", "version": "9.3.5"})", [](Expected& e) { e.tls_max = TlsVersion::v1_3; }},
  };
  for (const auto& [fields, change] : cases) {
    Expected expected;
    change(expected);
    json phone = json::parse(fields);
    phone["udid"] = "A";
    const auto loaded = load_scenario(json{{"phones", {phone}}});
    ASSERT_TRUE(loaded) << fields << ": " << loaded.error();
    const PhoneConfig& config = loaded->at(0);
    EXPECT_EQ(config.certificates, expected.certificates) << fields;
    EXPECT_EQ(config.impostor, expected.impostor) << fields;
    EXPECT_EQ(config.trust_reset_tls, expected.trust_reset_tls) << fields;
    EXPECT_EQ(config.trust_pending, expected.trust_pending) << fields;
    EXPECT_EQ(config.password_protected, expected.password_protected) << fields;
    EXPECT_EQ(config.tls_max, expected.tls_max) << fields;
  }
}

TEST(Scenario, ReadsOffloadedAndProtectedApps) {
  const auto loaded = load_scenario(json::parse(R"({"phones": [{"udid": "A", "apps": [
    {"bundle_id": "com.acme.plain"},
    {"bundle_id": "com.acme.cloud", "offloaded": true, "static": 0, "dynamic": 4096},
    {"bundle_id": "com.acme.kept", "protected": true, "offloaded": false}]}]})"));
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& apps = loaded->at(0).apps;
  ASSERT_EQ(apps.size(), 3u);
  const std::tuple<bool, bool, std::uint64_t> expected[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}};
  for (std::size_t i = 0; i < apps.size(); ++i) {
    EXPECT_EQ(std::tuple(apps[i].offloaded, apps[i].survives_uninstall, apps[i].static_bytes), expected[i]) << apps[i].bundle_id;
  }
  EXPECT_EQ(apps[1].dynamic_bytes, 4096u);
}

TEST(Scenario, GeneratedAppsAreStableAndUnique) {
  const auto first = generate_apps(3000, 9), again = generate_apps(3000, 9);
  ASSERT_EQ(first.size(), 3000u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].bundle_id, again[i].bundle_id);
    EXPECT_EQ(first[i].static_bytes, again[i].static_bytes);
    EXPECT_EQ(first[i].type, "User");
    ids.insert(first[i].bundle_id);
  }
  EXPECT_EQ(ids.size(), first.size());
  EXPECT_NE(generate_apps(5, 10)[0].bundle_id + generate_apps(5, 10)[1].bundle_id,
            generate_apps(5, 11)[0].bundle_id + generate_apps(5, 11)[1].bundle_id);
}

TEST(DeviceList, EntriesCarryWhatClientsNeedPerConnection) {
  PhoneConfig config;
  config.udid = "00008110-0ABC";
  auto phone = Phone::create(config, "BUID");
  ASSERT_TRUE(phone) << phone.error();
  Directory directory{{{1, phone->get(), Connection::usb}, {2, phone->get(), Connection::network},
                       {3, phone->get(), Connection::network_without_address}},
                      "BUID"};
  const Plist reply = device_list(directory);
  const plist_t list = plist_dict_get_item(reply.get(), "DeviceList");
  ASSERT_EQ(plist_array_get_size(list), 3u);
  const struct {
    const char* type;
    bool address;
  } expected[] = {{"USB", false}, {"Network", true}, {"Network", false}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const plist_t entry = plist_array_get_item(list, i);
    EXPECT_EQ(get_uint(entry, "DeviceID"), i + 1);
    const plist_t props = plist_dict_get_item(entry, "Properties");
    EXPECT_EQ(get_string(props, "ConnectionType"), expected[i].type);
    EXPECT_EQ(get_string(props, "SerialNumber"), "00008110-0ABC");
    EXPECT_EQ(get_data(props, "NetworkAddress").has_value(), expected[i].address);
    if (i > 0) {
      EXPECT_TRUE(get_string(props, "EscapedFullServiceName"));
    }
  }
}

}  // namespace
}  // namespace voxtrel::sim::ios
