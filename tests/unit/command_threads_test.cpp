// Commands as the program starts them, on a runtime of several worker threads, against a phone
// whose replies arrive right at their deadlines: each read and its timer finish at nearly the
// same moment, over and over. The ThreadSanitizer build runs this too.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "commands.hpp"
#include "ios/ios.hpp"
#include "ios_sim_process.hpp"
#include "run_sync.hpp"

namespace voxtrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::SimulatedPhone;
using test_support::UDID;

constexpr auto AT_THE_LIMIT = 5ms;
constexpr std::size_t REPLIES = 150;

// The iPhone side at the simulator's socket, with limits the phone meets right at their end; no
// Android phones.
phones::Sides sides_at(const std::string& mux) {
  constexpr ios::OperationLimits limits{AT_THE_LIMIT, 60s, REPLIES};
  phones::Sides sides = phones::real_sides({.ios = {.mux_path = mux,
                                                    .listing_phone_limit = AT_THE_LIMIT * 4,
                                                    .browse = limits,
                                                    .uninstall = limits,
                                                    .icon_reply = AT_THE_LIMIT}});
  sides.android_list_devices = [] {
    return voxtrel::Result<std::vector<phones::Device>>(std::vector<phones::Device>{});
  };
  sides.android_list_apps = [](const std::string&) {
    return voxtrel::Result<std::vector<phones::App>>(std::unexpected("no Android"));
  };
  sides.android_uninstall = [](const std::string&, const std::string&) {
    return voxtrel::Result<void>(std::unexpected("no Android"));
  };
  return sides;
}

TEST(CommandThreads, RepliesRightAtTheirDeadlinesEndEveryCommandWithItsOwnText) {
  runtime::Runtime rt(test_support::WORKERS, 2);
  json apps = json::array();
  for (int i = 0; i < 8; ++i)
    apps.push_back({{"bundle_id", "com.acme.app" + std::to_string(i)},
                    {"icon", {{"latency_ms", AT_THE_LIMIT.count()}}},
                    {"uninstall_fault", {{"kind", "endless"}, {"interval_ms", AT_THE_LIMIT.count()}}}});
  SimulatedPhone sim(json{{"apps", apps},
                          {"browse_fault", {{"kind", "endless"}, {"interval_ms", AT_THE_LIMIT.count()}}},
                          {"value_delays", {{"*", AT_THE_LIMIT.count() * 2}}}});
  const phones::Env env{rt.blocking_pool(), rt.reading_pool(), sides_at(sim.path.string()), std::nullopt};
  // The phone's listing never ends here, so the apps are taken as listed before: the deletions
  // then reach the phone and meet their own deadlines.
  std::vector<phones::App> listed(8);
  for (int i = 0; i < 8; ++i) listed[i].bundle_id = "com.acme.app" + std::to_string(i);
  env.listed->remember(UDID, listed);
  std::atomic<int> icons{0};
  const phones::Emit count_icons = [&icons](std::string_view, const voxtrel::Json&) { ++icons; };

  const std::string late = "Socket(\"no answer within " + std::to_string(AT_THE_LIMIT.count()) + " ms\")";
  const std::set<std::string> browse_ends{late, "UnexpectedResponse(\"more than " + std::to_string(REPLIES) + " Browse replies\")"};
  const std::set<std::string> uninstall_ends{late, "UnexpectedResponse(\"more than " + std::to_string(REPLIES) + " Uninstall replies\")"};

  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<commands::Call, std::future<commands::Reply>>> running;
    auto launch = [&](commands::Call call) {
      auto done = std::make_shared<std::promise<commands::Reply>>();
      running.emplace_back(call, done->get_future());
      commands::start(rt.io(), env, count_icons, std::move(call), [done](commands::Reply reply) { done->set_value(std::move(reply)); });
    };
    for (int i = 0; i < 4; ++i) launch(commands::ListApps{UDID});
    for (int i = 0; i < 4; ++i) launch(commands::UninstallApp{UDID, "com.acme.app" + std::to_string(i)});
    launch(commands::AppIcons{UDID, {"com.acme.app0", "com.acme.app1", "com.acme.app2", "com.acme.app3", "com.acme.app4",
                                     "com.acme.app5", "com.acme.app6", "com.acme.app7"},
                              {}});
    launch(commands::ListDevices{});

    for (auto& [call, reply] : running) {
      auto got = reply.get();
      std::visit(
          [&]<class C>(const C& c) {
            if constexpr (std::is_same_v<C, commands::ListApps>) {
              ASSERT_FALSE(got);
              EXPECT_TRUE(browse_ends.contains(got.error())) << got.error();
            } else if constexpr (std::is_same_v<C, commands::UninstallApp>) {
              ASSERT_FALSE(got) << c.bundle_id;
              EXPECT_TRUE(uninstall_ends.contains(got.error())) << got.error();
            } else {
              // Icons and the phone list answer whatever came in time.
              ASSERT_TRUE(got) << got.error();
            }
          },
          call);
    }
  }
}

}  // namespace
}  // namespace voxtrel
