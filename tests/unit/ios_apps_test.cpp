// Listing and deleting apps on simulated iPhones, from finding the phone to the last reply, and
// every way a phone can fail to answer.
#include <gtest/gtest.h>

#include "ios/installation.hpp"
#include "ios/ios.hpp"
#include "ios_sim_process.hpp"
#include "run_sync.hpp"

namespace voxtrel::phones {
void PrintTo(const App& a, std::ostream* os) {
  *os << a.bundle_id << " \"" << a.name << "\" " << a.version << " " << a.app_bytes << "+" << a.data_bytes.value_or(0)
      << (a.offloaded ? " offloaded" : "");
}
}  // namespace voxtrel::phones

namespace voxtrel::ios {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::run_sync;
using test_support::SimulatedPhone;
using test_support::UDID;

const json APPS = json::array({
    {{"bundle_id", "com.acme.small"}, {"display_name", "Small"}, {"short_version", "1.0"}, {"static", 500}},
    {{"bundle_id", "com.acme.tie.first"}, {"display_name", "Tie One"}, {"static", 300}, {"dynamic", 700}},
    {{"bundle_id", "com.acme.apponly"}, {"display_name", nullptr}, {"name", "AppOnly"}, {"static", 500000000}},
    {{"bundle_id", "com.acme.tie.second"}, {"display_name", "Tie Two"}, {"static", 1000}},
    {{"bundle_id", "com.acme.dataheavy"}, {"display_name", "Data Heavy"}, {"short_version", "12.3"}, {"static", 10000000},
     {"dynamic", 1000000000}},
    {{"bundle_id", "com.apple.mobilesafari"}, {"type", "System"}, {"static", 900000000000}},
});

std::vector<std::string> ids(const std::vector<phones::App>& apps) {
  std::vector<std::string> out;
  for (const auto& app : apps) out.push_back(app.bundle_id);
  return out;
}

// A phone that stalls is found out after this, not after the program's minute.
constexpr OperationLimits IMPATIENT_BROWSE{300ms, BROWSE_TIME_LIMIT, MAX_BROWSE_REPLIES};
constexpr OperationLimits IMPATIENT_UNINSTALL{300ms, UNINSTALL_TIME_LIMIT, MAX_UNINSTALL_REPLIES};

const std::vector<std::string> LARGEST_FIRST{"com.acme.dataheavy", "com.acme.apponly", "com.acme.tie.first",
                                             "com.acme.tie.second", "com.acme.small"};

TEST(IosApps, ListsTheUsersAppsLargestFirstWhateverThePagesAndEncoding) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  const json cases[] = {
      {{"apps", APPS}, {"page_size", 2}},
      {{"apps", APPS}, {"page_size", 100}, {"binary_plists", true}, {"service_tls", true}},
      {{"apps", APPS}, {"page_size", 1}, {"connections", {"network", "usb"}}},
  };
  for (const auto& phone : cases) {
    SimulatedPhone sim(phone);
    auto apps = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = BROWSE_LIMITS}, UDID));
    ASSERT_TRUE(apps) << apps.error() << " " << phone.dump();
    EXPECT_EQ(ids(*apps), LARGEST_FIRST) << phone.dump();
    EXPECT_EQ((*apps)[0], (phones::App{"com.acme.dataheavy", "Data Heavy", "12.3", 10000000, 1000000000}));
    EXPECT_EQ((*apps)[1], (phones::App{"com.acme.apponly", "AppOnly", "1.0", 500000000, 0}));
  }
}

// Offloaded apps: their program is gone, their data stays; the phone shows them only when asked
// (pymobiledevice3 issue 1602), in the Browse or, where it leaves them out there, in a Lookup.
TEST(IosApps, ListsOffloadedAppsWithTheDataTheyKeep) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  json apps = APPS;
  apps.push_back({{"bundle_id", "com.acme.cloudy"}, {"display_name", "Cloudy"}, {"short_version", "2.0"}, {"static", 0},
                  {"dynamic", 2000000000}, {"offloaded", true}});
  apps.push_back({{"bundle_id", "com.apple.offloaded.system"}, {"type", "System"}, {"dynamic", 9000000000}, {"offloaded", true}});
  const json cases[] = {
      {{"apps", apps}, {"page_size", 2}},
      {{"apps", apps}, {"page_size", 3}, {"browse_placeholders", false}, {"binary_plists", true}},
  };
  for (const auto& phone : cases) {
    SimulatedPhone sim(phone);
    auto listed = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = BROWSE_LIMITS}, UDID));
    ASSERT_TRUE(listed) << listed.error() << " " << phone.dump();
    std::vector<std::string> expected{"com.acme.cloudy"};
    expected.insert(expected.end(), LARGEST_FIRST.begin(), LARGEST_FIRST.end());
    EXPECT_EQ(ids(*listed), expected) << phone.dump();
    EXPECT_EQ((*listed)[0], (phones::App{"com.acme.cloudy", "Cloudy", "2.0", 0, 2000000000, true})) << phone.dump();
    EXPECT_FALSE((*listed)[1].offloaded);
  }
}

TEST(IosApps, ListsThousandsOfApps) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(json{{"generate", {{"count", 3000}, {"seed", 11}}}, {"page_size", 100}});
  auto apps = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = BROWSE_LIMITS}, UDID));
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_EQ(apps->size(), 3000u);
  auto total = [](const phones::App& a) { return a.app_bytes + a.data_bytes.value_or(0); };
  EXPECT_TRUE(std::ranges::is_sorted(*apps, std::greater<>{}, total));
}

TEST(IosApps, SaysWhyTheAppsCannotBeRead) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  struct Case {
    json phone;
    std::string udid;
    std::string expected;
  };
  const json error_fault = {{"kind", "error"}, {"error", "APIInternalError"}, {"description", "Browse broke"}, {"after", 1}};
  const Case cases[] = {
      {{{"apps", APPS}}, "00008110-0000000000000000", "DeviceNotFound"},
      {{{"apps", APPS}, {"never_trusted", true}}, UDID, R"x(UnexpectedResponse("missing PairRecordData in pair record response"))x"},
      {{{"apps", APPS}, {"trust_reset", true}}, UDID, "InvalidHostID"},
      {{{"apps", APPS}, {"page_size", 2}, {"browse_fault", error_fault}}, UDID, R"x(UnknownErrorType("APIInternalError (Browse broke)"))x"},
      {{{"apps", APPS}, {"page_size", 2}, {"browse_fault", {{"kind", "drop"}, {"after", 2}}}}, UDID, "Socket(\"End of file\")"},
      {{{"apps", APPS}, {"page_size", 2}, {"browse_fault", {{"kind", "stall"}, {"after", 1}}}}, UDID,
       "Socket(\"no answer within 300 ms\")"},
      // Half a page, then the phone is gone: the half is not read as a last page.
      {{{"apps", APPS}, {"page_size", 2}, {"browse_fault", {{"kind", "truncate"}, {"after", 1}}}}, UDID, "Socket(\"End of file\")"},
      {{{"apps", APPS}, {"page_size", 2}, {"browse_fault", {{"kind", "garbage"}, {"after", 1}}}}, UDID,
       "Plist(\"not a property list\")"},
      {{{"apps", APPS}, {"browse_fault", {{"kind", "oversized"}}}}, UDID, "Socket(\"message of 4294967280 bytes is too long\")"},
  };
  for (const auto& c : cases) {
    SimulatedPhone sim(c.phone);
    // Only the stalled phone's case waits its limit out; the others answer, however slowly.
    const bool stalls = c.expected.find("no answer") != std::string::npos;
    auto apps = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = stalls ? IMPATIENT_BROWSE : BROWSE_LIMITS}, c.udid));
    ASSERT_FALSE(apps) << c.phone.dump();
    EXPECT_EQ(apps.error(), c.expected) << c.phone.dump();
  }
}

TEST(IosApps, UninstallsAnAppThatIsThenGoneFromTheList) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(json{{"apps", APPS}, {"service_tls", true}});
  auto removed = run_sync(rt, uninstall_app({.mux_path = sim.path.string(), .uninstall = UNINSTALL_LIMITS}, UDID, "com.acme.apponly"));
  ASSERT_TRUE(removed) << removed.error();
  auto apps = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = BROWSE_LIMITS}, UDID));
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_EQ(ids(*apps), (std::vector<std::string>{"com.acme.dataheavy", "com.acme.tie.first", "com.acme.tie.second", "com.acme.small"}));
}

// installd answers an uninstall it did not do with "Complete" all the same (ideviceinstaller
// issue 21): the app counts as deleted only when the phone no longer has it.
TEST(IosApps, AnUninstallCountsOnlyOnceThePhoneNoLongerHasTheApp) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  json apps = APPS;
  apps[1]["protected"] = true;
  apps.push_back({{"bundle_id", "com.acme.cloudy"}, {"display_name", "Cloudy"}, {"static", 0}, {"dynamic", 4000}, {"offloaded", true}});
  SimulatedPhone sim(json{{"apps", apps}, {"service_tls", true}});
  const std::pair<std::string, std::string> cases[] = {
      {"com.acme.tie.first", R"x(NotRemoved("the phone finished the uninstall, but the app is still installed"))x"},
      {"com.acme.cloudy", ""},      // offloaded: its data goes like any app's
      {"com.acme.nosuchapp", ""},   // nothing of that name is there, before or after
  };
  for (const auto& [id, expected] : cases) {
    auto removed = run_sync(rt, uninstall_app({.mux_path = sim.path.string(), .uninstall = UNINSTALL_LIMITS}, UDID, id));
    EXPECT_EQ(removed ? "" : removed.error(), expected) << id;
  }
  auto listed = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = BROWSE_LIMITS}, UDID));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(ids(*listed), LARGEST_FIRST) << "the protected app stays, the offloaded one is gone";
}

TEST(IosApps, ReportsThePhonesTextWhenAnUninstallFails) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  const std::pair<json, std::string> cases[] = {
      {{{"kind", "error"}, {"error", "APIInternalError"}, {"description", "Could not remove"}, {"after", 2}},
       R"x(UnknownErrorType("APIInternalError (Could not remove)"))x"},
      {{{"kind", "error"}, {"description", "Can't remove \"Tie\""}, {"after", 0}},
       R"x(InstallationProxy(OperationFailed("Can't remove \"Tie\"")))x"},
      {{{"kind", "drop"}, {"after", 1}}, "Socket(\"End of file\")"},
      {{{"kind", "stall"}, {"after", 3}}, "Socket(\"no answer within 300 ms\")"},
      {{{"kind", "truncate"}, {"after", 3}}, "Socket(\"End of file\")"},
      {{{"kind", "garbage"}, {"after", 2}}, "Plist(\"not a property list\")"},
  };
  for (const auto& [fault, expected] : cases) {
    json apps = APPS;
    apps[1]["uninstall_fault"] = fault;
    SimulatedPhone sim(json{{"apps", apps}});
    const bool stalls = fault["kind"] == "stall";
    auto removed = run_sync(rt, uninstall_app({.mux_path = sim.path.string(), .uninstall = stalls ? IMPATIENT_UNINSTALL : UNINSTALL_LIMITS}, UDID, "com.acme.tie.first"));
    ASSERT_FALSE(removed) << fault.dump();
    EXPECT_EQ(removed.error(), expected) << fault.dump();
    // A failed delete leaves the app in place.
    auto listed = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = BROWSE_LIMITS}, UDID));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(ids(*listed), LARGEST_FIRST) << fault.dump();
  }
}

// A phone may keep either operation going with replies that never say it is done: each one ends
// at its reply count or its time, with a text that says which.
TEST(IosApps, BrowseAndUninstallEndWhenThePhoneNeverFinishes) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  using milliseconds = std::chrono::milliseconds;
  struct Case {
    json fault;
    OperationLimits limits;
    std::string browse, uninstall;
  };
  const Case cases[] = {
      // As fast as the phone can send them.
      {{{"kind", "endless"}, {"after", 1}}, {30s, 300s, 50},
       R"x(UnexpectedResponse("more than 50 Browse replies"))x", R"x(UnexpectedResponse("more than 50 Uninstall replies"))x"},
      // Each reply well within its own limit, the whole never done.
      {{{"kind", "endless"}, {"interval_ms", 20}}, {30s, milliseconds(400), 100000},
       R"x(Socket("Browse not complete within 400 ms"))x", R"x(Socket("Uninstall not complete within 400 ms"))x"},
  };
  for (const auto& c : cases) {
    json apps = APPS;
    apps[0]["uninstall_fault"] = c.fault;
    SimulatedPhone sim(json{{"apps", apps}, {"page_size", 2}, {"browse_fault", c.fault}});
    auto listed = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = c.limits}, UDID));
    ASSERT_FALSE(listed) << c.fault.dump();
    EXPECT_EQ(listed.error(), c.browse);
    auto removed = run_sync(rt, uninstall_app({.mux_path = sim.path.string(), .uninstall = c.limits}, UDID, "com.acme.small"));
    ASSERT_FALSE(removed) << c.fault.dump();
    EXPECT_EQ(removed.error(), c.uninstall);
  }
  // A phone that finishes right at the reply count is read to the end.
  SimulatedPhone sim(json{{"apps", APPS}, {"page_size", 1}});
  auto listed = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = {30s, 300s, 6}}, UDID));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(ids(*listed), LARGEST_FIRST);
}

}  // namespace
}  // namespace voxtrel::ios
