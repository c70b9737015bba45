// Lockdown, sessions with the pair record's TLS and services, against simulated iPhones served
// in-process on a socket of their own.
#include <gtest/gtest.h>

#include "ios/ios.hpp"
#include "ios/lockdown.hpp"
#include "ios_sim_process.hpp"
#include "run_sync.hpp"

namespace voxtrel::ios {
namespace {

using test_support::run_sync;
using test_support::SimulatedPhone;
using test_support::UDID;

// The phone's name without a session, then a session and the app service.
Access<std::string> name_then_service(std::string mux) {
  auto provider = co_await find_provider(UDID, mux);
  if (!provider) co_return std::unexpected(provider.error());
  auto lockdown = co_await lockdown_connect(*provider);
  if (!lockdown) co_return std::unexpected(lockdown.error());
  auto name = co_await get_value(*lockdown, "DeviceName");
  if (!name) co_return std::unexpected(name.error());
  auto service = co_await connect_service(*provider, "com.apple.mobile.installation_proxy");
  if (!service) co_return std::unexpected(service.error());
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(name->get(), &length);
  co_return std::string(text ? text : "", length) + (service->tls ? " over TLS" : "");
}

TEST(IosLockdown, StartsASessionWithARealStylePairRecordAndOpensAService) {
  runtime::Runtime rt(1, 1);
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nlohmann::json::object(), "Quillon's iPhone"},  // certificates signed with SHA-1, as real records are
      {{{"service_tls", true}}, "Quillon's iPhone over TLS"},
      {{{"binary_plists", true}, {"digest", "sha256"}}, "Quillon's iPhone"},
  };
  for (const auto& [phone, expected] : cases) {
    SimulatedPhone sim(phone);
    auto result = run_sync(rt, name_then_service(sim.path.string()));
    ASSERT_TRUE(result) << err(result.error()) << " " << phone.dump();
    EXPECT_EQ(*result, expected);
  }
}

TEST(IosLockdown, SaysWhyAPhoneCannotBeRead) {
  runtime::Runtime rt(1, 1);
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"never_trusted", true}}, "UnexpectedResponse(\"missing PairRecordData in pair record response\")"},
      {{{"trust_reset", true}}, "InvalidHostID"},
      {{{"value_errors", {{"DeviceName", "DeviceLocked"}}}}, "DeviceLocked"},
      {{{"value_errors", {{"*", "GetProhibited"}}}}, "GetProhibited"},
  };
  for (const auto& [phone, expected] : cases) {
    SimulatedPhone sim(phone);
    auto result = run_sync(rt, name_then_service(sim.path.string()));
    ASSERT_FALSE(result) << phone.dump();
    EXPECT_EQ(err(result.error()), expected);
  }
}

TEST(IosDevices, ListsPhonesOnACableWithWhatTheyTellAnyone) {
  runtime::Runtime rt(1, 1);
  using D = phones::Device;
  const std::pair<nlohmann::json, std::vector<D>> cases[] = {
      // Listed once though also on the network; trust is not needed.
      {{{"connections", {"network", "usb"}}, {"never_trusted", true}},
       {D{UDID, "Quillon's iPhone", "iOS 17.5.1", "ios", std::nullopt}}},
      {{{"connections", {"network"}}}, {}},
      {{{"value_errors", {{"ProductVersion", "GetProhibited"}}}}, {D{UDID, "Quillon's iPhone", "iOS ", "ios", std::nullopt}}},
      {{{"value_errors", {{"*", "DeviceLocked"}}}}, {D{UDID, "", "iOS ", "ios", std::nullopt}}},
  };
  for (const auto& [phone, expected] : cases) {
    SimulatedPhone sim(phone);
    auto devices = run_sync(rt, list_devices_at(sim.path.string()));
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ(*devices, expected) << phone.dump();
  }
  auto none = run_sync(rt, list_devices_at("/nonexistent/usbmuxd"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Socket(")) << none.error();
}

}  // namespace
}  // namespace voxtrel::ios
