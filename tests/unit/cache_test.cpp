#include "cache/cache.hpp"
#include "android/label_cache.hpp"
#include "ios/icons.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

using namespace voxtrel;
namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(IconCacheFile, IsTheDigestOfBundleIdLineFeedAndVersion) {
  EXPECT_EQ(ios::icon_cache_file("/c/icons", "com.example.app", "1.0"),
            fs::path("/c/icons/ca6000480a9bca0f554e7d91789e2983ae494da1495dba31a8586835c6c37be8.png"));
  // An update gets a new file.
  EXPECT_NE(ios::icon_cache_file("/c", "com.example.app", "1.1"), ios::icon_cache_file("/c", "com.example.app", "1.0"));
  EXPECT_EQ(ios::icon_cache_file("/c", "", "").filename(),
            "01ba4719c80b6fe911b091a7c05124b64eeece964e09c058ef8f9805daca546b.png");
  // The parts cannot run into each other.
  EXPECT_NE(ios::icon_cache_file("/c", "com.a", "1.0"), ios::icon_cache_file("/c", "com.a1", ".0"));
}

namespace {

struct PruneTest : ::testing::Test {
  // A folder of its own per test: the cache counts each folder it stores into.
  fs::path dir = fs::temp_directory_path() / ("voxtrel-prune-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  system_clock::time_point now = system_clock::time_point(seconds(1'800'000'000));

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  fs::path file(const std::string& name, system_clock::time_point modified, std::size_t bytes = 3) {
    fs::path p = dir / name;
    std::ofstream(p) << std::string(bytes, 'p');
    set_time(p, modified);
    return p;
  }
  static void set_time(const fs::path& p, system_clock::time_point t) {
    auto since = t.time_since_epoch();
    timespec ts{std::chrono::duration_cast<seconds>(since).count(),
                static_cast<long>((since % seconds(1)) / std::chrono::nanoseconds(1))};
    timespec times[2] = {ts, ts};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

}  // namespace

TEST_F(PruneTest, DeletesOnlyEntriesOlderThanSixtyDays) {
  struct Case {
    const char* name;
    system_clock::time_point modified;
    bool kept;
  } cases[] = {
      {"61-days", now - seconds(61 * 86400), false},
      {"59-days", now - seconds(59 * 86400), true},
      {"exactly-60-days", now - seconds(5'184'000), true},
      {"60-days-and-a-bit", now - seconds(5'184'000) - std::chrono::milliseconds(1), false},
      {"in-the-future", now + seconds(400 * 86400), true},
      {"just-written", now, true},
  };
  for (const auto& c : cases) file(c.name, c.modified);
  cache::prune(dir, now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
}

TEST_F(PruneTest, NeverRecursesNorFollowsLinks) {
  fs::path old_time_dir = dir / "sub";
  fs::create_directories(old_time_dir);
  fs::path inner = old_time_dir / "inner.png";
  std::ofstream(inner) << "png";
  set_time(inner, now - seconds(100 * 86400));
  set_time(old_time_dir, now - seconds(100 * 86400));

  fs::path outside = fs::temp_directory_path() / ("voxtrel-outside-" + std::to_string(::getpid()));
  std::ofstream(outside) << "keep me";
  fs::create_symlink(outside, dir / "link.png");
  set_time(dir / "link.png", now - seconds(100 * 86400));

  cache::prune(dir, now);
  EXPECT_TRUE(fs::exists(inner));                  // a subfolder's contents are not the cache's
  EXPECT_TRUE(fs::exists(old_time_dir));           // and a folder is not deleted as a file
  EXPECT_FALSE(fs::is_symlink(dir / "link.png"));  // the old link itself goes
  EXPECT_TRUE(fs::exists(outside));                // but never what it points to
  fs::remove(outside);
}

TEST_F(PruneTest, AMissingFolderIsNotAnError) {
  fs::remove_all(dir);
  cache::prune(dir, now);
  cache::prune(dir);
  EXPECT_FALSE(fs::exists(dir));
}

namespace {

std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST_F(PruneTest, PastTheCapTheLeastRecentlyUsedGoUntilAQuarterIsFree) {
  const auto day = seconds(86400);
  struct Case {
    const char* what;
    std::uint64_t cap;
    std::vector<std::pair<std::string, int>> files;  // name, days since last use; 100 bytes each
    std::set<std::string> left;
  } cases[] = {
      {"at the cap nothing goes", 400, {{"a", 3}, {"b", 2}, {"c", 1}, {"d", 0}}, {"a", "b", "c", "d"}},
      {"one past: down to three quarters (297)", 399, {{"a", 3}, {"b", 2}, {"c", 1}, {"d", 0}}, {"c", "d"}},
      {"oldest first whatever the names", 250, {{"d", 3}, {"a", 0}, {"c", 2}, {"b", 1}}, {"a"}},
      {"same time: by name", 350, {{"b", 1}, {"c", 1}, {"a", 1}, {"d", 0}}, {"c", "d"}},
      {"age first, then the cap", 300, {{"old", 61}, {"a", 5}, {"b", 4}, {"c", 3}, {"d", 2}}, {"c", "d"}},
      {"a cap of nothing empties the folder", 0, {{"a", 1}, {"b", 0}}, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, days] : c.files) file(name, now - days * day, 100);
    const auto left = cache::prune(dir, now, c.cap);
    EXPECT_EQ(names_in(dir), c.left) << c.what;
    EXPECT_EQ(left, c.left.size() * 100) << c.what;
  }
}

TEST_F(PruneTest, ReadingAnEntryKeepsItOverOlderOnesAndStoringPastTheCapPrunes) {
  const auto old = system_clock::now() - seconds(3 * 86400);
  const fs::path first = file("first", old - seconds(2), 100);
  file("second", old - seconds(1), 100);
  file("third", old, 100);
  ASSERT_TRUE(cache::read_entry(first));  // the oldest is used again
  // A fourth entry passes the cap of 350: down to 262 bytes, so two of the others go.
  ASSERT_TRUE(cache::store_entry(dir / "fourth", std::string(100, 'x'), 350));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"first", "fourth"}));
  // Below the cap nothing goes.
  ASSERT_TRUE(cache::store_entry(dir / "fifth", std::string(100, 'x'), 350));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"first", "fourth", "fifth"}));
}

TEST(IconSize, DataUrlsOverTheLimitAreNotForThePage) {
  // "data:image/png;base64," is 22 bytes; Base64 makes 4 of each 3.
  EXPECT_EQ(cache::data_url_size("image/png", 0), 22u);
  EXPECT_EQ(cache::data_url_size("image/png", 4), 22u + 8);
  const std::size_t largest = (cache::MAX_ICON_URL_BYTES - 22) / 4 * 3;
  const std::pair<std::size_t, bool> cases[] = {
      {0, true}, {1000, true}, {largest, true}, {largest + 1, false}, {1 << 20, false}};
  for (auto [bytes, fits] : cases) EXPECT_EQ(ios::fits_page(std::string(bytes, 'p')), fits) << bytes;
}

TEST_F(PruneTest, AndroidNamesStayUnderTheCapWhenEveryListingReportsNewTimes) {
  // A phone that reports a new time for every package file on every listing: each refresh writes
  // a new entry per app. Entries of a realistic size (a name and a 12 KiB icon), a small cap.
  constexpr std::uint64_t cap = 2 << 20;
  constexpr int apps = 100;
  const std::string icon = "data:image/png;base64," + std::string(12 << 10, 'A');
  std::vector<fs::path> latest;
  for (int refresh = 0; refresh < 20; ++refresh) {
    latest.clear();
    for (int i = 0; i < apps; ++i) {
      const android::LabelRequest app{"com.acme.app" + std::to_string(i),
                                      "/data/app/app" + std::to_string(i) + "/base.apk"};
      const android::FileIdentity identity{40'000'000 + static_cast<std::uint64_t>(i), 1'700'000'000 + refresh};
      latest.push_back(android::label_cache_file(dir, app, identity, "en-US"));
      ASSERT_TRUE(android::store_label(latest.back(), android::Label{"App " + std::to_string(i), "1.0", icon}, cap));
      ASSERT_LE(folder_bytes(dir), cap) << "refresh " << refresh << ", app " << i;
    }
  }
  // What went were the older refreshes' entries: the last listing is still cached whole.
  for (const auto& f : latest) EXPECT_TRUE(android::read_cached_label(f)) << f;
  EXPECT_LT(names_in(dir).size(), 2u * apps);
}

TEST_F(PruneTest, AnOversizedIconIsNeitherCachedNorReadBack) {
  const std::string fits = "data:image/png;base64," + std::string(cache::MAX_ICON_URL_BYTES - 22, 'A');
  const std::string over = fits + "AAAA";
  EXPECT_EQ(android::bounded_icon(fits), fits);
  EXPECT_EQ(android::bounded_icon(over), "");
  EXPECT_EQ(android::bounded_icon("data:image/svg+xml;base64," + std::string(300 << 10, 'A')), "");

  // Stored: the name and version stay, the icon goes.
  const fs::path stored = dir / "stored.json";
  ASSERT_TRUE(android::store_label(stored, android::Label{"Atlas", "2.0", over}));
  EXPECT_LT(fs::file_size(stored), 1000u);
  EXPECT_EQ(android::read_cached_label(stored), (android::Label{"Atlas", "2.0", ""}));
  // An entry written before the limit: read without its icon, and with its name cleaned.
  const fs::path older = dir / "older.json";
  std::ofstream(older) << R"({"name":"At\u202Elas\u001b]52;c;eA==\u0007","version":"2.0","icon":")" << over << R"("})";
  EXPECT_EQ(android::read_cached_label(older), (android::Label{"Atlas]52;c;eA==", "2.0", ""}));
}
