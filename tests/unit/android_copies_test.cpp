#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "android/copies.hpp"

namespace voxtrel::android::copies {
namespace {

namespace fs = std::filesystem;

const std::string DE_SHA256 = "959a45d44e6fcf58361ed004681556fe50129f2109e817dec098c00c9e5d2578";

struct CopiesTest : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("voxtrel-copies-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::remove_all(root); }
  void TearDown() override { fs::remove_all(root); }

  // A copy made as copy_app makes one: files written through the draft, then committed.
  fs::path make(const std::string& package, const std::string& udid, std::int64_t when,
                std::vector<std::pair<std::string, std::string>> files) {
    auto draft = Draft::start(root, package, udid);
    EXPECT_TRUE(draft) << draft.error();
    Copy copy{.package = package, .name = "App", .udid = udid, .phone = "Phone", .copied_at = when, .files = {}, .folder = {}};
    for (const auto& [name, bytes] : files) {
      auto writer = FileWriter::create(draft->folder(), name);
      EXPECT_TRUE(writer);
      EXPECT_TRUE(writer->write(bytes.substr(0, bytes.size() / 2)));
      EXPECT_TRUE(writer->write(bytes.substr(bytes.size() / 2)));
      auto digest = writer->finish();
      EXPECT_TRUE(digest);
      copy.files.push_back({name, bytes.size(), *digest});
    }
    auto placed = draft->commit(copy);
    EXPECT_TRUE(placed) << placed.error();
    return *placed;
  }
};

TEST_F(CopiesTest, ACommittedCopyIsListedWithItsDigestsAndReplacesTheEarlierOne) {
  make("com.example.app", "adb:1", 100, {{"base.apk", "old"}});
  const fs::path placed = make("com.example.app", "adb:1", 200, {{"base.apk", "base bytes"}, {"split_config.de.apk", "de"}});
  Listing listing = list(root);
  ASSERT_EQ(listing.copies.size(), 1u) << (listing.skipped.empty() ? "" : listing.skipped[0]);
  const Copy& copy = listing.copies[0];
  EXPECT_EQ(copy.folder, placed);
  EXPECT_EQ(copy.copied_at, 200);
  EXPECT_EQ(copy.bytes(), 12u);
  ASSERT_EQ(copy.files.size(), 2u);
  EXPECT_EQ(copy.files[0].sha256, file_sha256(placed / "base.apk").value());
  // SHA-256 of "de", as sha256sum prints it.
  EXPECT_EQ(copy.files[1].sha256, DE_SHA256);
  EXPECT_TRUE(listing.skipped.empty());
  // Nothing half-written is left beside it.
  for (const auto& entry : fs::directory_iterator(root)) EXPECT_FALSE(entry.path().filename().string().starts_with("."));
  for (const auto& entry : fs::directory_iterator(placed)) EXPECT_FALSE(entry.path().string().ends_with(".part"));
}

TEST_F(CopiesTest, ADraftDroppedUncommittedLeavesNothing) {
  {
    auto draft = Draft::start(root, "com.example.app", "adb:1");
    ASSERT_TRUE(draft);
    auto writer = FileWriter::create(draft->folder(), "base.apk");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("partial"));
  }
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_TRUE(list(root).copies.empty());
}

TEST_F(CopiesTest, FileNamesOutsideTheFolderAreRefusedWhenWriting) {
  auto draft = Draft::start(root, "com.example.app", "adb:1");
  ASSERT_TRUE(draft);
  for (const char* name : {"../base.apk", "/etc/base.apk", ".hidden.apk", "base", "a b.apk", ""})
    EXPECT_FALSE(FileWriter::create(draft->folder(), name)) << name;
}

TEST_F(CopiesTest, SkipsFoldersWhoseManifestDoesNotHoldWithOneLineEach) {
  const fs::path good = make("com.example.app", "adb:1", 100, {{"base.apk", "abc"}});
  const std::string sha(64, 'a');
  struct Case {
    const char* what;
    std::string manifest;
    std::string folder;  // default: the folder name the manifest's package and phone give
  };
  auto manifest = [&](std::string package, std::string file, std::string size = "3", std::string digest = "") {
    if (digest.empty()) digest = sha;
    return "{\"package\":\"" + package + "\",\"name\":\"A\",\"udid\":\"adb:2\",\"phone\":\"P\",\"copied_at\":5,"
           "\"files\":[{\"name\":\"" + file + "\",\"size\":" + size + ",\"sha256\":\"" + digest + "\"}]}";
  };
  const std::vector<Case> cases{
      {"not JSON", "{", ""},
      {"a file outside its folder", manifest("org.a", "../../secret.apk"), ""},
      {"an absolute file", manifest("org.b", "/etc/passwd"), ""},
      {"a package name that is not one", manifest("org.c;rm", "base.apk"), "org.c;rm--x"},
      {"a negative size", manifest("org.d", "base.apk", "-3"), ""},
      {"a digest that is not one", manifest("org.e", "base.apk", "3", "xyz"), ""},
      {"a missing file", manifest("org.f", "base.apk"), ""},
      {"another copy's folder", manifest("org.g", "base.apk"), "org.h--0000000000000000"},
  };
  for (const auto& c : cases) {
    std::string folder = c.folder;
    if (folder.empty()) {
      const std::size_t at = c.manifest.find("\"package\":\"");
      const std::string package =
          at == std::string::npos ? "broken" : c.manifest.substr(at + 11, c.manifest.find('"', at + 11) - at - 11);
      folder = folder_name(package, "adb:2");
    }
    fs::create_directories(root / folder);
    std::ofstream(root / folder / std::string(MANIFEST)) << c.manifest;
  }
  // A link to a file elsewhere is not followed as the copy's file.
  fs::create_directories(root / folder_name("org.i", "adb:2"));
  std::ofstream(root / "outside.apk") << "abc";
  fs::create_symlink(root / "outside.apk", root / folder_name("org.i", "adb:2") / "base.apk");
  std::ofstream(root / folder_name("org.i", "adb:2") / std::string(MANIFEST)) << manifest("org.i", "base.apk");

  Listing listing = list(root);
  ASSERT_EQ(listing.copies.size(), 1u);
  EXPECT_EQ(listing.copies[0].folder, good);
  EXPECT_EQ(listing.skipped.size(), cases.size() + 2);  // and outside.apk, which is no folder
  for (const auto& line : listing.skipped) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(CopiesTest, PrunesByAgeThenOldestFirstBySizeAndKeepsTheNewCopy) {
  const std::int64_t now = 10'000'000;
  const std::int64_t day = 86400;
  make("org.old", "adb:1", now - 31 * day, {{"base.apk", std::string(10, 'o')}});
  make("org.a", "adb:1", now - 3 * day, {{"base.apk", std::string(40, 'a')}});
  make("org.b", "adb:1", now - 2 * day, {{"base.apk", std::string(40, 'b')}});
  const fs::path newest = make("org.c", "adb:1", now - 1 * day, {{"base.apk", std::string(40, 'c')}});
  auto removed = prune(root, Limits{std::chrono::hours(24 * 30), 100}, now, newest);
  EXPECT_EQ(removed.size(), 2u);
  std::vector<std::string> left;
  for (const auto& copy : list(root).copies) left.push_back(copy.package);
  EXPECT_EQ(left, (std::vector<std::string>{"org.c", "org.b"}));
  // The copy just made stays even when it alone is over the size.
  prune(root, Limits{std::chrono::hours(24 * 30), 10}, now, newest);
  left.clear();
  for (const auto& copy : list(root).copies) left.push_back(copy.package);
  EXPECT_EQ(left, (std::vector<std::string>{"org.c"}));
}

TEST_F(CopiesTest, FindsTheCopyFromThatPhoneElseTheNewest) {
  make("org.a", "adb:1", 100, {{"base.apk", "one"}});
  make("org.a", "adb:2", 300, {{"base.apk", "two"}});
  make("org.a", "adb:3", 200, {{"base.apk", "three"}});
  EXPECT_EQ(find(root, "org.a", "adb:3")->udid, "adb:3");
  EXPECT_EQ(find(root, "org.a", "adb:9")->udid, "adb:2");
  EXPECT_FALSE(find(root, "org.b", "adb:1"));
}

}  // namespace
}  // namespace voxtrel::android::copies
