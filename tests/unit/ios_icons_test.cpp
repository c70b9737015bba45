// Icons of a simulated iPhone's apps: the cache first and alone when it has them all, then four
// connections to the home-screen service, the cache kept whole, and a newer call stopping an
// older one.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "cache/cache.hpp"
#include "ios/icons.hpp"
#include "ios/ios.hpp"
#include "ios_sim_process.hpp"
#include "run_sync.hpp"

namespace voxtrel::ios {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::run_sync;
using test_support::SimulatedPhone;
using test_support::UDID;
namespace fs = std::filesystem;

// Decoded independently of the program's encoder.
std::string from_base64(std::string_view text) {
  static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    auto at = ALPHABET.find(c);
    if (at == std::string::npos) ADD_FAILURE() << "not Base64: " << c;
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xFF);
  }
  return out;
}

constexpr std::string_view PREFIX = "data:image/png;base64,";

// The icons delivered, by bundle identifier in arrival order, as bytes.
struct Received {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> icons;
  std::atomic<int> count{0};
  phones::IconCallback callback() {
    return [this](const phones::IconEvent& e) {
      EXPECT_EQ(e.udid, UDID);
      EXPECT_TRUE(e.data.starts_with(PREFIX)) << e.data.substr(0, 40);
      std::lock_guard hold(lock);
      icons.emplace_back(e.bundle_id, from_base64(std::string_view(e.data).substr(PREFIX.size())));
      ++count;
    };
  }
  std::vector<std::string> ids() {
    std::lock_guard hold(lock);
    std::vector<std::string> out;
    for (const auto& [id, png] : icons) out.push_back(id);
    return out;
  }
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("voxtrel-icons-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
  ~TempFolder() { fs::remove_all(path); }
  static inline int count = 0;
};

json apps(int n, json icon = json::object()) {
  json list = json::array();
  for (int i = 0; i < n; ++i) {
    json app = {{"bundle_id", "com.acme.app" + std::to_string(i)}, {"static", 1000 - i}};
    if (!icon.empty()) app["icon"] = icon;
    list.push_back(app);
  }
  return list;
}

std::vector<std::string> ids_of(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("com.acme.app" + std::to_string(i));
  return out;
}

bool is_png(const std::string& bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

// Whose icon the simulated phone made: the text of its PNG's "Title" chunk.
std::string title_of(const std::string& png) {
  const std::string marker = std::string("tEXtTitle") + '\0';
  const auto at = png.find(marker);
  if (at == std::string::npos || at < 4) return "(no title)";
  std::uint32_t length = 0;
  for (std::size_t i = at - 4; i < at; ++i) length = (length << 8) | static_cast<unsigned char>(png[i]);
  const std::size_t text = at + marker.size();
  return png.substr(text, length - (marker.size() - 4));
}

TEST(IosIcons, AllCachedGoOutInOrderWithoutTouchingThePhone) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(json{{"apps", apps(3)}});
  TempFolder cache;
  fs::create_directories(cache.path);
  const std::vector<std::string> ids{"com.acme.app2", "com.acme.app0", "com.acme.app1"};
  const std::vector<std::string> versions{"2.0", "1.0", "1.1"};
  for (std::size_t i = 0; i < ids.size(); ++i) write_file(icon_cache_file(cache.path, ids[i], versions[i]), "cached " + ids[i]);

  Received got;
  auto result = run_sync(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids, versions, cache.path, got.callback()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(got.ids(), ids);
  EXPECT_EQ(got.icons[1].second, "cached com.acme.app0");
  EXPECT_EQ(sim.log(), std::vector<std::string>{});
}

TEST(IosIcons, ACachedIconTooLargeForThePageIsFetchedAgain) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(json{{"apps", apps(2)}});
  TempFolder cache;
  fs::create_directories(cache.path);
  const std::vector<std::string> ids{"com.acme.app0", "com.acme.app1"};
  const std::vector<std::string> versions{"1.0", "1.0"};
  // app0's cached file would make a data URL past the limit (an older cache, or a huge icon).
  const std::string huge = "\x89PNG\r\n\x1a\n" + std::string(cache::MAX_ICON_URL_BYTES, 'x');
  const fs::path oversized = icon_cache_file(cache.path, ids[0], versions[0]);
  write_file(oversized, huge);
  write_file(icon_cache_file(cache.path, ids[1], versions[1]), "cached com.acme.app1");

  Received got;
  ASSERT_TRUE(
      run_sync(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids, versions, cache.path, got.callback())));
  ASSERT_EQ(got.icons.size(), 2u);
  EXPECT_EQ(got.icons[0], (std::pair<std::string, std::string>{ids[1], "cached com.acme.app1"}));
  EXPECT_EQ(got.icons[1].first, ids[0]);
  EXPECT_TRUE(is_png(got.icons[1].second));
  EXPECT_LT(got.icons[1].second.size(), huge.size()) << "the phone's own icon, not the oversized file";
  EXPECT_EQ(read_file(oversized), got.icons[1].second) << "the cache holds the icon that fits";
}

TEST(IosIcons, FetchesWhatIsNotCachedAndStoresItWhole) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(json{{"apps", apps(10)}});
  TempFolder cache;
  const fs::path folder = cache.path / "deeper" / "icons";  // made on the way
  const auto ids = ids_of(10);
  const std::vector<std::string> versions{"1.0", "1.0"};  // the rest count as ""

  Received got;
  auto result = run_sync(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids, versions, folder, got.callback()));
  ASSERT_TRUE(result) << result.error();
  auto delivered = got.ids();
  EXPECT_EQ(std::set(delivered.begin(), delivered.end()), std::set(ids.begin(), ids.end()));
  EXPECT_EQ(delivered.size(), ids.size());
  for (const auto& [id, png] : got.icons) {
    EXPECT_TRUE(is_png(png)) << id;
    const std::string version = id == "com.acme.app0" || id == "com.acme.app1" ? "1.0" : "";
    // The event's bytes are the cache file's bytes.
    EXPECT_EQ(read_file(icon_cache_file(folder, id, version)), png) << id;
  }
  // Only the icons are left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 10);
  // Four connections to the home-screen service, each used for several icons.
  auto log = sim.log();
  EXPECT_EQ(std::ranges::count(log, std::string(UDID) + " lockdown StartService com.apple.springboardservices"), 4);

  // Next time an emptied file is fetched again and rewritten; the others come from the cache.
  const fs::path emptied = icon_cache_file(folder, "com.acme.app5", "");
  write_file(emptied, "");
  Received again;
  ASSERT_TRUE(run_sync(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids, versions, folder, again.callback())));
  EXPECT_EQ(again.ids().back(), "com.acme.app5");
  EXPECT_TRUE(is_png(read_file(emptied)));
}

TEST(IosIcons, WithoutACacheEveryIconComesFromThePhoneAndNothingIsWritten) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(json{{"apps", apps(5)}});
  TempFolder cache;
  fs::create_directories(cache.path);
  write_file(cache.path / "not-a-folder", "x");
  for (const std::optional<fs::path>& folder : {std::optional<fs::path>{}, std::optional(cache.path / "not-a-folder" / "icons")}) {
    Received got;
    ASSERT_TRUE(run_sync(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids_of(5), {}, folder, got.callback())));
    EXPECT_EQ(got.count.load(), 5);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.path), fs::directory_iterator()), 1);
}

TEST(IosIcons, AFailedIconIsTriedOnceMoreOnAFreshConnectionThenSkipped) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  json list = apps(6);
  list[1]["icon"] = {{"failure", "drop"}, {"times", 1}};     // succeeds after reconnecting
  list[2]["icon"] = {{"failure", "error"}, {"times", 1}};    // likewise, after an "Error" reply
  list[3]["icon"] = {{"failure", "missing"}};                // never: skipped
  list[4]["icon"] = {{"failure", "empty"}};                  // nothing to deliver or keep
  SimulatedPhone sim(json{{"apps", list}});
  TempFolder cache;
  Received got;
  ASSERT_TRUE(run_sync(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids_of(6), {}, cache.path, got.callback())));
  auto delivered = got.ids();
  EXPECT_EQ(std::set(delivered.begin(), delivered.end()),
            (std::set<std::string>{"com.acme.app0", "com.acme.app1", "com.acme.app2", "com.acme.app5"}));
  for (const char* id : {"com.acme.app1", "com.acme.app2"}) EXPECT_TRUE(is_png(read_file(icon_cache_file(cache.path, id, ""))));
  for (const char* id : {"com.acme.app3", "com.acme.app4"}) EXPECT_FALSE(fs::exists(icon_cache_file(cache.path, id, "")));
}

TEST(IosIcons, CachedIconsStillArriveWhenThePhoneCannotBeRead) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  const std::pair<json, std::expected<void, std::string>> cases[] = {
      {{{"apps", apps(3)}, {"never_trusted", true}}, {}},
      {{{"apps", apps(3)}, {"udid", "00008030-000F1E2D3C4B5A69"}}, std::unexpected("DeviceNotFound")},
  };
  for (const auto& [phone, expected] : cases) {
    SimulatedPhone sim(phone);
    TempFolder cache;
    fs::create_directories(cache.path);
    write_file(icon_cache_file(cache.path, "com.acme.app1", ""), "cached");
    Received got;
    auto result = run_sync(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids_of(3), {}, cache.path, got.callback()));
    EXPECT_EQ(result, expected) << phone.dump();
    EXPECT_EQ(got.ids(), std::vector<std::string>{"com.acme.app1"});
  }
}

TEST(IosIcons, ANewerCallStopsTheOlderOneAfterItsCurrentIcons) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(json{{"apps", apps(40, {{"latency_ms", 150}})}});
  Received older, newer;
  const std::uint64_t run = ICON_RUN.load();
  auto first = test_support::start(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids_of(40), {}, std::nullopt, older.callback()));
  while (older.count.load() < 4) std::this_thread::sleep_for(10ms);
  auto second = test_support::start(rt, app_icons({.mux_path = sim.path.string()}, UDID, {"com.acme.app39", "com.acme.app38"}, {}, std::nullopt, newer.callback()));
  // The newer call has taken its number: from here each old worker may finish only the icon in
  // its hands, however long the newer call then takes to reach the phone.
  while (ICON_RUN.load() < run + 2) std::this_thread::yield();
  const int at_switch = older.count.load();
  auto first_result = first.get();
  auto second_result = second.get();
  ASSERT_TRUE(first_result) << first_result.error();
  ASSERT_TRUE(second_result) << second_result.error();
  EXPECT_EQ(newer.count.load(), 2);
  EXPECT_LE(older.count.load(), at_switch + ICON_WORKERS);
  EXPECT_LT(older.count.load(), 40);
}

// Every icon delivered and every cache file belong to their own app: a reply that came too late,
// or only in part, is never taken for another app's icon nor kept.
void expect_only_own_icons(Received& got, const fs::path& folder) {
  std::lock_guard hold(got.lock);
  for (const auto& [id, png] : got.icons) {
    EXPECT_EQ(title_of(png), id);
    EXPECT_EQ(read_file(icon_cache_file(folder, id, "")), png) << id;
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string bytes = read_file(entry.path());
    const std::string owner = title_of(bytes);
    EXPECT_EQ(entry.path(), icon_cache_file(folder, owner, "")) << "a cache file holds " << owner << "'s icon";
  }
}

TEST(IosIcons, AnIconThatCameTooLateIsNeverDeliveredAsTheNextAppsIcon) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  // The first four apps, one per worker, answer half a limit late, on the first try and on the
  // retry; the others at once. Each late reply is still on its way when the worker asks its
  // connection for the next app.
  constexpr auto limit = 1500ms;
  json list = apps(12);
  for (int i = 0; i < 4; ++i) list[i]["icon"] = {{"latency_ms", 2250}};
  SimulatedPhone sim(json{{"apps", list}});
  TempFolder cache;
  Received got;
  ASSERT_TRUE(run_sync(rt, app_icons({.mux_path = sim.path.string(), .icon_reply = limit}, UDID, ids_of(12), {}, cache.path, got.callback())));
  expect_only_own_icons(got, cache.path);
  // Every app that answers in time has its icon.
  auto delivered = got.ids();
  for (int i = 4; i < 12; ++i)
    EXPECT_NE(std::ranges::find(delivered, "com.acme.app" + std::to_string(i)), delivered.end()) << i;
}

TEST(IosIcons, AnIconCutShortOrGarbledIsNeitherDeliveredNorKept) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  json list = apps(8);
  list[1]["icon"] = {{"failure", "truncate"}};  // the phone is unplugged in the middle of the reply
  list[3]["icon"] = {{"failure", "garbage"}};
  list[5]["icon"] = {{"failure", "drop"}};      // unplugged before the reply
  list[6]["icon"] = {{"failure", "truncate"}, {"times", 1}};  // cut once, whole on the retry
  SimulatedPhone sim(json{{"apps", list}});
  TempFolder cache;
  Received got;
  ASSERT_TRUE(run_sync(rt, app_icons({.mux_path = sim.path.string()}, UDID, ids_of(8), {}, cache.path, got.callback())));
  auto delivered = got.ids();
  EXPECT_EQ(std::set(delivered.begin(), delivered.end()),
            (std::set<std::string>{"com.acme.app0", "com.acme.app2", "com.acme.app4", "com.acme.app6", "com.acme.app7"}));
  expect_only_own_icons(got, cache.path);
  // Only whole icons in the folder: no partial or temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.path), fs::directory_iterator()), 5);
}

}  // namespace
}  // namespace voxtrel::ios
