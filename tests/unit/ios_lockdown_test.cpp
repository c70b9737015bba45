// Lockdown, sessions with the pair record's TLS and services, against simulated iPhones served
// in-process on a socket of their own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ios/ios.hpp"
#include "ios/lockdown.hpp"
#include "run_sync.hpp"

namespace voxtrel::ios {
namespace {

using test_support::run_sync;

const char* UDID = "00008110-001A2B3C4D5E6F70";

// The simulator program on a socket of its own, stopped when the test is done.
struct SimulatedPhone {
  std::filesystem::path dir;
  std::filesystem::path path;
  pid_t pid = -1;

  explicit SimulatedPhone(nlohmann::json phone) {
    static int count = 0;
    dir = std::filesystem::temp_directory_path() / ("voxtrel-ios-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    std::filesystem::create_directories(dir);
    path = dir / "usbmuxd";
    phone["udid"] = UDID;
    phone["name"] = "Quillon's iPhone";
    phone["version"] = "17.5.1";
    std::ofstream(dir / "scenario.json") << nlohmann::json{{"phones", {phone}}}.dump();
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      std::string socket = path.string(), scenario = (dir / "scenario.json").string();
      ::execl(VOXTREL_IOS_SIM, VOXTREL_IOS_SIM, "--socket", socket.c_str(), "--scenario", scenario.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // Ready once it says so.
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
    ::close(out[0]);
    EXPECT_TRUE(said.starts_with("listening ")) << said;
  }
  ~SimulatedPhone() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the simulator ended badly: " << status;
    std::filesystem::remove_all(dir);
  }
};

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
