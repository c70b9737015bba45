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
      {"app_usage", json::object(), "app_usage: missing argument \"udid\""},
      {"app_usage", json{{"udid", "u1"}, {"bundleIds", {"com.a", nullptr}}}, "app_usage: argument \"bundleIds\" must be an array of strings"},
      {"uninstall_app", json{{"udid", "u1"}}, "uninstall_app: missing argument \"bundleId\""},
      {"uninstall_app", json{{"udid", "u1"}, {"bundle_id", "com.a"}}, "uninstall_app: missing argument \"bundleId\""},
      {"open_store", json{{"url", true}}, "open_store: argument \"url\" must be a string"},
      {"clear_caches", json::object(), "clear_caches: missing argument \"udid\""},
      {"archive_support", json{{"udid", "u1"}, {"bundleIds", {1}}}, "archive_support: argument \"bundleIds\" must be an array of strings"},
      {"archive_app", json{{"udid", "u1"}, {"bundleIds", {"com.a"}}}, "archive_app: missing argument \"bundleId\""},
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
      R"([{"bundle_id":"com.a","name":"A","version":"1.0","app_bytes":10,"data_bytes":20,"offloaded":false,"also_in":[],"cache_bytes":null}])");

  auto removed = run_sync(rt, run(env, ignore, UninstallApp{"adb:s:X", "com.a"}));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->is_null());
  auto icons = run_sync(rt, run(env, ignore, AppIcons{"adb:s:X", {"com.a"}, {}}));
  ASSERT_TRUE(icons);
  EXPECT_TRUE(icons->is_null());

  // Times as the phone's clock gave them; unknown ones null. Every package when none is named.
  fake.usage = phones::Usage{1765986400000, 1750000000000,
                             {{"com.a", 1765980000000, 1700000000000}, {"com.b", std::nullopt, std::nullopt}}};
  auto usage = run_sync(rt, run(env, ignore, *decode("app_usage", json{{"udid", "adb:s:X"}})));
  ASSERT_TRUE(usage);
  EXPECT_EQ(voxtrel::dump(*usage),
            R"({"now":1765986400000,"since":1750000000000,"apps":[{"bundle_id":"com.a","last_used":1765980000000,)"
            R"("installed":1700000000000},{"bundle_id":"com.b","last_used":null,"installed":null}]})");
  EXPECT_EQ(fake.calls.back(), "android:app_usage:adb:s:X");
  fake.calls.clear();
  auto iphone = run_sync(rt, run(env, ignore, AppUsage{"00008030-001A", {"com.a"}}));
  ASSERT_FALSE(iphone);
  EXPECT_EQ(iphone.error(), phones::IPHONE_USAGE_TEXT);
  EXPECT_TRUE(fake.calls.empty());

  auto store = run_sync(rt, run(env, ignore, OpenStore{"https://example.com/"}));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Not a store link");

  fake.clearing = phones::CacheClearing{1000, 4000};
  auto cleared = run_sync(rt, run(env, ignore, ClearCaches{"adb:s:X"}));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(voxtrel::dump(*cleared), R"({"free_before":1000,"free_after":4000,"freed":3000})");
  fake.archive_support = phones::ArchiveSupport{true, std::nullopt, {{"com.a", std::nullopt}, {"com.b", "system app"}}};
  auto support = run_sync(rt, run(env, ignore, ArchiveSupport{"adb:s:X", {"com.a", "com.b"}}));
  ASSERT_TRUE(support);
  EXPECT_EQ(voxtrel::dump(*support), R"({"supported":true,"reason":null,"apps":{"com.a":null,"com.b":"system app"}})");
  // Another phone: com.a was deleted from adb:s:X above, and is no longer among its apps.
  auto archived = run_sync(rt, run(env, ignore, ArchiveApp{"adb:s:Y", "com.a"}));
  ASSERT_TRUE(archived);
  EXPECT_TRUE(archived->is_null());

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
