#include "phones.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake_sides.hpp"
#include "run_sync.hpp"

using namespace voxtrel;
using namespace voxtrel::phones;
using test_support::FakeSides;
using test_support::run_sync;

namespace {

Device iphone(std::string udid) { return Device{std::move(udid), "iPhone", "iOS 17.0", "ios", std::nullopt}; }
Device pixel(std::string udid) { return Device{std::move(udid), "Pixel", "Android 14", "android", std::nullopt}; }
std::vector<App> apps_named(std::initializer_list<const char*> ids) {
  std::vector<App> apps;
  for (const char* id : ids) {
    App app;
    app.bundle_id = id;
    apps.push_back(app);
  }
  return apps;
}

struct PhonesTest : ::testing::Test {
  runtime::Runtime rt;
  FakeSides fake;
  Env env{rt.blocking_pool(), rt.reading_pool(), fake.sides(), std::filesystem::path("/cache/co.bimo.voxtrel")};
};

}  // namespace

TEST(Phones, AndroidIsDecidedByTheFirstFourBytesOnly) {
  struct Case {
    std::string udid;
    bool android;
  } cases[] = {
      {"adb:s:R58M123", true}, {"adb:u:18d1:4ee7", true}, {"adb:", true},  {"ADB:s:R58M", false},
      {"adb", false},          {"", false},               {"00008030-001A", false}, {" adb:s:x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_android(c.udid), c.android) << c.udid;
}

TEST_F(PhonesTest, CommandsReachTheSideTheIdentifierNamesWithTheWholeIdentifier) {
  fake.apps = apps_named({"com.whatsapp", "com.burbn.instagram"});
  run_sync(rt, list_apps(env, "adb:u:18d1:4ee7"));
  run_sync(rt, list_apps(env, "00008030-001A"));
  fake.calls.clear();
  run_sync(rt, list_apps(env, "adb:s:R58M"));
  run_sync(rt, list_apps(env, "ADB:s:R58M"));
  run_sync(rt, list_apps(env, "ad"));
  run_sync(rt, uninstall_app(env, "adb:u:18d1:4ee7", "com.whatsapp"));
  run_sync(rt, uninstall_app(env, "00008030-001A", "com.burbn.instagram"));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            "android:list_apps:adb:s:R58M",
                            "ios:list_apps:ADB:s:R58M",
                            "ios:list_apps:ad",
                            "android:uninstall:adb:u:18d1:4ee7,com.whatsapp",
                            "ios:uninstall_app:00008030-001A,com.burbn.instagram",
                        }));
}

TEST_F(PhonesTest, AndroidWorkRunsOnTheBlockingPoolNotOnAWorker) {
  std::thread::id worker;
  auto probe = [&]() -> asio::awaitable<Result<std::vector<App>>> {
    worker = std::this_thread::get_id();
    co_return co_await list_apps(env, "adb:s:X");
  };
  ASSERT_TRUE(run_sync(rt, probe()));
  EXPECT_NE(fake.android_thread, std::thread::id());
  EXPECT_NE(fake.android_thread, worker);
}

TEST_F(PhonesTest, SideErrorsReachTheCallerUnchanged) {
  fake.apps = apps_named({"com.a"});
  run_sync(rt, list_apps(env, "adb:s:R58M"));
  run_sync(rt, list_apps(env, "u1"));
  fake.apps = std::unexpected(std::string("device 'R58M' not found"));
  fake.uninstall = std::unexpected(std::string("Failure [DELETE_FAILED_INTERNAL_ERROR]"));
  EXPECT_EQ(run_sync(rt, list_apps(env, "adb:s:R58M")).error(), "device 'R58M' not found");
  // A listing that fails forgets nothing: the app the phone last listed can still be deleted.
  EXPECT_EQ(run_sync(rt, uninstall_app(env, "adb:s:R58M", "com.a")).error(), "Failure [DELETE_FAILED_INTERNAL_ERROR]");
  EXPECT_EQ(run_sync(rt, uninstall_app(env, "u1", "com.a")).error(), "Failure [DELETE_FAILED_INTERNAL_ERROR]");
  // A phone never listed is listed first, and that listing's failure is the answer.
  EXPECT_EQ(run_sync(rt, uninstall_app(env, "adb:s:OTHER", "com.a")).error(), "device 'R58M' not found");
}

// Whatever the page (or anything else speaking for it) asks, the core deletes only an app its own
// latest listing of that very phone returned.
TEST_F(PhonesTest, DeletesOnlyWhatThePhonesLatestListingReturned) {
  const std::string refused = R"("com.android.systemui" is not among the apps listed on this phone, so it was not deleted)";
  EXPECT_EQ(not_listed_text("com.android.systemui"), refused);
  EXPECT_EQ(not_listed_text("a\"\n\x1b]52;c;x\x07"), R"("a\"\n\u001b]52;c;x\u0007" is not among the apps listed on this phone, so it was not deleted)")
      << "the id is quoted so that the text stays one line";

  for (const char* phone : {"adb:s:R58M", "00008030-001A"}) {
    fake.calls.clear();
    fake.apps = apps_named({"com.whatsapp", "com.a"});
    // Not listed yet: the core lists the phone itself, then refuses what the listing did not return.
    EXPECT_EQ(run_sync(rt, uninstall_app(env, phone, "com.android.systemui")).error(), refused);
    // Another phone's listing does not count for this one.
    fake.apps = apps_named({"com.android.systemui"});
    run_sync(rt, list_apps(env, std::string(phone) + "-other"));
    EXPECT_FALSE(run_sync(rt, uninstall_app(env, phone, "com.android.systemui")));
    // A listed app is deleted, once: it is gone from what the core knows of the phone.
    EXPECT_TRUE(run_sync(rt, uninstall_app(env, phone, "com.whatsapp")));
    EXPECT_FALSE(run_sync(rt, uninstall_app(env, phone, "com.whatsapp")));
    // The latest listing decides: an app listed before and not now is refused.
    fake.apps = apps_named({"com.b"});
    run_sync(rt, list_apps(env, phone));
    EXPECT_FALSE(run_sync(rt, uninstall_app(env, phone, "com.a")));
    EXPECT_TRUE(run_sync(rt, uninstall_app(env, phone, "com.b")));

    std::vector<std::string> deleted;
    for (const auto& call : fake.calls)
      if (call.find(":uninstall") != std::string::npos) deleted.push_back(call.substr(call.rfind(',') + 1));
    EXPECT_EQ(deleted, (std::vector<std::string>{"com.whatsapp", "com.b"})) << phone;
  }
}

TEST_F(PhonesTest, ListDevicesAsksIphonesFirstAndListsThemFirst) {
  fake.ios_devices = std::vector<Device>{iphone("u1"), iphone("u2")};
  fake.android_devices = std::vector<Device>{pixel("adb:s:A")};
  auto devices = run_sync(rt, list_devices(env));
  ASSERT_TRUE(devices);
  EXPECT_EQ(*devices, (std::vector<Device>{iphone("u1"), iphone("u2"), pixel("adb:s:A")}));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ios:list_devices", "android:list_devices"}));
}

TEST_F(PhonesTest, ListDevicesMergesFailures) {
  struct Case {
    Result<std::vector<Device>> ios, android, expected;
  } cases[] = {
      {std::vector<Device>{}, std::vector<Device>{}, std::vector<Device>{}},
      {std::unexpected(std::string("Usbmuxd(ConnectionRefused)")), std::vector<Device>{pixel("adb:s:A")},
       std::vector<Device>{pixel("adb:s:A")}},
      {std::vector<Device>{iphone("u1")}, std::unexpected(std::string("no ADB route")),
       std::vector<Device>{iphone("u1")}},
      {std::unexpected(std::string("Usbmuxd(ConnectionRefused)")), std::unexpected(std::string("LIBUSB_ERROR_ACCESS")),
       std::unexpected(std::string("iOS: Usbmuxd(ConnectionRefused); Android: LIBUSB_ERROR_ACCESS"))},
  };
  for (const auto& c : cases) {
    fake.ios_devices = c.ios;
    fake.android_devices = c.android;
    EXPECT_EQ(run_sync(rt, list_devices(env)), c.expected);
  }
}

TEST_F(PhonesTest, AStoppedBlockingWorkerBecomesAnErrorText) {
  fake.android_throws = true;
  fake.ios_devices = std::unexpected(std::string("Usbmuxd(ConnectionRefused)"));
  auto devices = run_sync(rt, list_devices(env));
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(),
            "iOS: Usbmuxd(ConnectionRefused); Android: the blocking worker stopped abnormally: usb library crashed");

  fake.ios_devices = std::vector<Device>{iphone("u1")};
  EXPECT_EQ(run_sync(rt, list_devices(env)), (std::vector<Device>{iphone("u1")}));
}

TEST_F(PhonesTest, AndroidIconsComeWithNamesFromTheLabelSide) {
  fake.labels = {LabelEvent{"adb:s:A", "com.a", "Alarm", "4.2"}, LabelEvent{"adb:s:A", "com.b", "", "1.0"}};
  fake.icons = {IconEvent{"adb:s:A", "com.a", "data:image/svg+xml;base64,AAAA"}};
  std::vector<std::string> events;
  int calls = 0;
  Emit emit = [&](std::string_view name, const Json& payload) {
    if (++calls == 1) throw std::runtime_error("the page is gone");  // a lost event stops nothing
    events.push_back(std::string(name) + " " + dump(payload));
  };
  EXPECT_TRUE(run_sync(rt, app_icons(env, emit, "adb:s:A", {"com.a", "com.b"}, {})));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"android:app_labels:adb:s:A,com.a,com.b"}));
  EXPECT_EQ(fake.icon_folder_seen, std::filesystem::path("/cache/co.bimo.voxtrel/android-labels"));
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(app-label {"udid":"adb:s:A","bundle_id":"com.b","name":"","version":"1.0"})",
                        R"(app-icon {"udid":"adb:s:A","bundle_id":"com.a","data":"data:image/svg+xml;base64,AAAA"})"}));

  fake.labels_result = std::unexpected(std::string("the phone was unplugged"));
  auto failed = run_sync(rt, app_icons(env, emit, "adb:s:A", {"com.a"}, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the phone was unplugged");
}

TEST_F(PhonesTest, IphoneIconsUseTheIconsFolderAndBecomeAppIconEvents) {
  fake.icons = {IconEvent{"u1", "com.a", "data:image/png;base64,AAAA"},
                IconEvent{"u1", "com.b", "data:image/png;base64,BBBB"}};
  std::vector<std::string> events;
  int calls = 0;
  Emit emit = [&](std::string_view name, const Json& payload) {
    if (++calls == 1) throw std::runtime_error("the page is gone");  // a lost event stops nothing
    events.push_back(std::string(name) + " " + dump(payload));
  };
  EXPECT_TRUE(run_sync(rt, app_icons(env, emit, "u1", {"com.a", "com.b"}, {})));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ios:app_icons:u1,com.a,com.b|0"}));
  EXPECT_EQ(fake.icon_folder_seen, std::filesystem::path("/cache/co.bimo.voxtrel/icons"));
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(app-icon {"udid":"u1","bundle_id":"com.b","data":"data:image/png;base64,BBBB"})"}));
}

TEST_F(PhonesTest, IconsWithoutACacheFolderGoOnWithoutOne) {
  Env no_cache{rt.blocking_pool(), rt.reading_pool(), fake.sides(), std::nullopt};
  fake.icon_folder_seen = std::filesystem::path("set");
  Emit emit = [](std::string_view, const Json&) {};
  EXPECT_TRUE(run_sync(rt, app_icons(no_cache, emit, "u1", {"com.a"}, {"1.0"})));
  EXPECT_EQ(fake.icon_folder_seen, std::nullopt);
}

// Readings of apps' names may take long (a phone that answers slowly, a package that costs much):
// they have threads of their own, so listing phones, listing apps and deleting never wait behind
// them, however many are under way.
TEST(PhonesReading, ReadingsNeverHoldUpTheOtherOperations) {
  runtime::Runtime rt(2, 2);
  FakeSides fake;
  Sides sides = fake.sides();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> reading{0};
  sides.android_app_labels = [&](const std::string&, const std::vector<std::string>&,
                                 std::optional<std::filesystem::path>, LabelCallback, IconCallback) {
    ++reading;
    reading.notify_all();
    released.wait();
    return Result<void>();
  };
  const Env env{rt.blocking_pool(), rt.reading_pool(), sides, std::nullopt};
  const Emit quiet = [](std::string_view, const Json&) {};
  std::vector<std::thread> readings;
  for (int i = 0; i < 2; ++i)  // as many as the blocking pool has threads
    readings.emplace_back(
        [&, i] { run_sync(rt, app_icons(env, quiet, "adb:s:R" + std::to_string(i), {"com.a"}, {})); });
  for (int now = reading.load(); now < 2; now = reading.load()) reading.wait(now);

  fake.android_devices = std::vector<Device>{pixel("adb:s:R0")};
  fake.apps = apps_named({"com.a"});
  EXPECT_TRUE(run_sync(rt, list_devices(env)));
  EXPECT_TRUE(run_sync(rt, list_apps(env, "adb:s:R0")));
  EXPECT_TRUE(run_sync(rt, uninstall_app(env, "adb:s:R0", "com.a")));
  release.set_value();
  for (auto& t : readings) t.join();
}

// Archiving removes an app as deleting does: only one the phone's latest listing returned, and
// once archived it is no longer among them. An iPhone is told plainly that it has neither action.
TEST_F(PhonesTest, ArchivesOnlyListedAppsAndNeverOnIphones) {
  const std::string phone = "adb:s:R58M";
  fake.apps = apps_named({"com.whatsapp"});
  EXPECT_EQ(run_sync(rt, archive_app(env, phone, "com.android.systemui")).error(),
            R"("com.android.systemui" is not among the apps listed on this phone, so it was not archived)");
  EXPECT_TRUE(run_sync(rt, archive_app(env, phone, "com.whatsapp")));
  EXPECT_FALSE(run_sync(rt, archive_app(env, phone, "com.whatsapp")));
  // A refusal from the phone leaves the app listed, so it may still be deleted.
  fake.archive = std::unexpected(std::string("Not archived: its installer cannot restore it"));
  run_sync(rt, list_apps(env, phone));
  EXPECT_EQ(run_sync(rt, archive_app(env, phone, "com.whatsapp")).error(), "Not archived: its installer cannot restore it");
  EXPECT_TRUE(run_sync(rt, uninstall_app(env, phone, "com.whatsapp")));

  const std::string iphone_id = "00008030-001A";
  EXPECT_EQ(run_sync(rt, clear_caches(env, iphone_id)).error(), NO_IPHONE_SPACE_TEXT);
  EXPECT_EQ(run_sync(rt, archive_app(env, iphone_id, "com.whatsapp")).error(), NO_IPHONE_SPACE_TEXT);
  auto support = run_sync(rt, archive_support(env, iphone_id, {"com.a"}));
  ASSERT_TRUE(support);
  EXPECT_FALSE(support->supported);
  EXPECT_EQ(support->apps.at(0).second, std::string(NO_IPHONE_SPACE_TEXT));

  std::vector<std::string> android_calls;
  for (const auto& call : fake.calls)
    if (call.find(":archive") != std::string::npos || call.find(":clear") != std::string::npos) android_calls.push_back(call);
  EXPECT_EQ(android_calls, (std::vector<std::string>{"android:archive:adb:s:R58M,com.whatsapp",
                                                     "android:archive:adb:s:R58M,com.whatsapp"}));
}

TEST(RecordsJson, CacheClearingNeverFreesANegativeAmount) {
  EXPECT_EQ(dump(to_json(CacheClearing{100, 350})), R"({"free_before":100,"free_after":350,"freed":250})");
  // Something else wrote to the phone meanwhile: nothing freed, never a wrapped-around figure.
  EXPECT_EQ(dump(to_json(CacheClearing{350, 100})), R"({"free_before":350,"free_after":100,"freed":0})");
  EXPECT_EQ(dump(to_json(ArchiveSupport{true, std::nullopt, {{"a", std::nullopt}, {"b", "system app"}}})),
            R"({"supported":true,"reason":null,"apps":{"a":null,"b":"system app"}})");
}
