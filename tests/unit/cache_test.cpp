#include "cache/cache.hpp"
#include "ios/icons.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

using namespace voxtrel;
namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(IconCacheFile, IsTheDigestOfBundleIdAndVersion) {
  EXPECT_EQ(ios::icon_cache_file("/c/icons", "com.example.app", "1.0"),
            fs::path("/c/icons/8560eb4e63619d66b5afba6fe12eea05c855d46c962d2940f8cd662fb483d349.png"));
  // An update gets a new file; an empty version hashes the bundle id alone.
  EXPECT_NE(ios::icon_cache_file("/c", "com.example.app", "1.1"), ios::icon_cache_file("/c", "com.example.app", "1.0"));
  EXPECT_EQ(ios::icon_cache_file("/c", "", "").filename(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.png");
}

namespace {

struct PruneTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("voxtrel-prune-" + std::to_string(::getpid()));
  system_clock::time_point now = system_clock::time_point(seconds(1'800'000'000));

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  fs::path file(const std::string& name, system_clock::time_point modified) {
    fs::path p = dir / name;
    std::ofstream(p) << "png";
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
