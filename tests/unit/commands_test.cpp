#include "commands.hpp"

#include <gtest/gtest.h>

#include "fake_sides.hpp"
#include "run_sync.hpp"

using namespace voxtrel;
using namespace voxtrel::commands;
using nlohmann::json;
using test_support::FakeSides;
using test_support::run_sync;

TEST(Commands, DecodeRefusesBadCallsNamingTheCommandAndTheArgument) {
  struct Case {
    const char* name;
    json args;
    const char* error;
  } cases[] = {
      {"list_phones", json::object(), "unknown command \"list_phones\""},
      {"", json::object(), "unknown command \"\""},
      {"open_\nstore", json::object(), "unknown command \"open_\\nstore\""},  // still one line
      {"list_apps", json::object(), "list_apps: missing argument \"udid\""},
      {"list_apps", json{{"udid", 7}}, "list_apps: argument \"udid\" must be a string"},
      {"list_apps", json{{"udid", nullptr}}, "list_apps: argument \"udid\" must be a string"},
      {"list_apps", json::array({"u1"}), "list_apps: the arguments must be a JSON object"},
      {"app_icons", json{{"udid", "u1"}}, "app_icons: missing argument \"bundleIds\""},
      {"app_icons", json{{"udid", "u1"}, {"bundleIds", "com.a"}}, "app_icons: argument \"bundleIds\" must be an array of strings"},
      {"app_icons", json{{"udid", "u1"}, {"bundleIds", {"com.a", 2}}},
       "app_icons: argument \"bundleIds\" must be an array of strings"},
      {"app_icons", json{{"udid", "u1"}, {"bundleIds", {"com.a"}}, {"versions", {1}}},
       "app_icons: argument \"versions\" must be an array of strings"},
      {"uninstall_app", json{{"udid", "u1"}}, "uninstall_app: missing argument \"bundleId\""},
      {"uninstall_app", json{{"udid", "u1"}, {"bundle_id", "com.a"}}, "uninstall_app: missing argument \"bundleId\""},
      {"open_store", json{{"url", true}}, "open_store: argument \"url\" must be a string"},
      {"copy_app", json{{"udid", "u1"}}, "copy_app: missing argument \"bundleId\""},
      {"put_back", json{{"udid", "u1"}, {"bundleId", 3}}, "put_back: argument \"bundleId\" must be a string"},
      {"list_copies", json::array(), "list_copies: the arguments must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto call = decode(c.name, c.args);
    ASSERT_FALSE(call) << c.name << " " << c.args;
    EXPECT_EQ(call.error(), c.error);
  }
}

TEST(Commands, DecodeReadsCamelCaseArguments) {
  auto icons = decode("app_icons", json{{"udid", "u1"}, {"bundleIds", {"com.a", "com.b"}}, {"versions", {"1.0"}}});
  ASSERT_TRUE(icons);
  const auto& a = std::get<AppIcons>(*icons);
  EXPECT_EQ(a.udid, "u1");
  EXPECT_EQ(a.bundle_ids, (std::vector<std::string>{"com.a", "com.b"}));
  EXPECT_EQ(a.versions, (std::vector<std::string>{"1.0"}));

  for (json missing : {json{{"udid", "u1"}, {"bundleIds", json::array()}},
                       json{{"udid", "u1"}, {"bundleIds", json::array()}, {"versions", nullptr}}}) {
    auto call = decode("app_icons", missing);
    ASSERT_TRUE(call);
    EXPECT_TRUE(std::get<AppIcons>(*call).versions.empty());
  }
  auto uninstall = decode("uninstall_app", json{{"udid", "adb:s:X"}, {"bundleId", "com.a"}});
  ASSERT_TRUE(uninstall);
  EXPECT_EQ(std::get<UninstallApp>(*uninstall).bundle_id, "com.a");
  EXPECT_TRUE(decode("list_devices", nullptr));
  auto copy = decode("copy_app", json{{"udid", "adb:s:X"}, {"bundleId", "com.a"}});
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::get<CopyApp>(*copy).bundle_id, "com.a");
  auto back = decode("put_back", json{{"udid", "adb:s:Y"}, {"bundleId", "com.b"}});
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<PutBack>(*back).udid, "adb:s:Y");
  EXPECT_TRUE(std::holds_alternative<ListCopies>(*decode("list_copies", nullptr)));
  EXPECT_TRUE(answers_at_once(*decode("open_store", json{{"url", "x"}})));
  EXPECT_FALSE(answers_at_once(*decode("list_devices", json::object())));
}

TEST(Commands, RunShapesResults) {
  runtime::Runtime rt;
  FakeSides fake;
  phones::Env env{rt.blocking_pool(), rt.reading_pool(), fake.sides(), std::nullopt};
  phones::Emit ignore = [](std::string_view, const voxtrel::Json&) {};
  fake.apps = std::vector<phones::App>{phones::App{"com.a", "A", "1.0", 10, 20}};

  auto apps = run_sync(rt, run(env, ignore, ListApps{"u1"}));
  ASSERT_TRUE(apps);
  EXPECT_EQ(
      voxtrel::dump(*apps),
      R"([{"bundle_id":"com.a","name":"A","version":"1.0","app_bytes":10,"data_bytes":20,"offloaded":false,"also_in":[]}])");

  auto removed = run_sync(rt, run(env, ignore, UninstallApp{"adb:s:X", "com.a"}));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->is_null());
  auto icons = run_sync(rt, run(env, ignore, AppIcons{"adb:s:X", {"com.a"}, {}}));
  ASSERT_TRUE(icons);
  EXPECT_TRUE(icons->is_null());

  auto store = run_sync(rt, run(env, ignore, OpenStore{"https://example.com/"}));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Not a store link");

  fake.ios_devices = std::unexpected(std::string("a"));
  fake.android_devices = std::unexpected(std::string("b"));
  auto devices = run_sync(rt, run(env, ignore, ListDevices{}));
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), "iOS: a; Android: b");
}

TEST(Commands, OpenStoreIsAnsweredAtOnce) {
  auto refused = run_at_once(OpenStore{"https://example.com/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a store link");
}
