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
