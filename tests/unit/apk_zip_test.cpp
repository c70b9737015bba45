#include <gtest/gtest.h>

#include "android/apk/zip.hpp"
#include "apk_fixtures.hpp"

namespace voxtrel::android::apk {
namespace {

using namespace testing;

Blob text_of_size(std::size_t n) {
  Blob b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("abcdefgh\n"[i % 9]);
  return b;
}

TEST(ApkZip, ReadsStoredAndDeflatedEntriesByRanges) {
  Blob big = text_of_size(300'000);
  Blob zip = make_zip({{"AndroidManifest.xml", blob("manifest"), false}, {"res/big.txt", big, true}, {"empty", {}, true}},
                      "a comment at the end");
  auto apk = Apk::open(zip);
  ASSERT_TRUE(apk) << apk.error();
  ASSERT_EQ(apk->entries.size(), 3u);
  EXPECT_EQ(apk->entries[1].name, "res/big.txt");
  EXPECT_EQ(apk->entries[1].method, 8);
  EXPECT_EQ(apk->entries[1].size, big.size());
  EXPECT_EQ(apk->entry("AndroidManifest.xml"), blob("manifest"));
  EXPECT_EQ(apk->entry("res/big.txt"), big);
  EXPECT_EQ(apk->entry("empty"), Blob{});
  EXPECT_FALSE(apk->entry("missing"));
}

TEST(ApkZip, AskForTheDirectoryWhenTheTailDoesNotHoldIt) {
  std::vector<ZipItem> items;
  for (int i = 0; i < 2000; ++i) items.push_back({"res/drawable/a_rather_long_file_name_number_" + std::to_string(i) + ".png", blob("x"), false});
  Blob zip = make_zip(items);
  Bytes all(zip);
  Bytes tail = all.last(TAIL_BYTES);
  auto at = locate_directory(tail, zip.size());
  ASSERT_TRUE(at) << at.error();
  EXPECT_GT(at->size, TAIL_BYTES);
  EXPECT_FALSE(slice(tail, zip.size() - tail.size(), directory_range(*at)));
  auto entries = read_directory(all.subspan(at->offset, at->size), *at);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->size(), 2000u);
  EXPECT_EQ(entries->back().name, "res/drawable/a_rather_long_file_name_number_1999.png");
}

TEST(ApkZip, ALongLocalExtraFieldTakesASecondFetch) {
  Blob zip = make_zip({{"a.png", blob("0123456789"), true, LOCAL_EXTRA_SLACK + 100}});
  auto apk = Apk::open(zip);
  ASSERT_TRUE(apk);
  const Entry& e = apk->entries[0];
  auto first = entry_data(apk->fetch(*entry_range(e)), e);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with(NEEDS_MORE)) << first.error();
  EXPECT_EQ(apk->entry("a.png"), blob("0123456789"));
}

TEST(ApkZip, ReadsARealApkWithTheReferenceToolsEntryList) {
  Blob file = read_file(FRAMEWORK);
  ASSERT_FALSE(file.empty()) << FRAMEWORK << " is missing: run scripts/setup";
  auto apk = Apk::open(file);
  ASSERT_TRUE(apk) << apk.error();
  std::string listing = run(std::string("unzip -Z1 ") + FRAMEWORK);
  std::size_t lines = std::count(listing.begin(), listing.end(), '\n');
  EXPECT_EQ(apk->entries.size(), lines);
  auto manifest = apk->entry("AndroidManifest.xml");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->size(), 222464u);
  // Only the tail, the directory and the one entry were asked for, not the 45 MB file.
  EXPECT_LT(apk->fetched, 2'000'000u);
}

// Each case breaks a good archive in one way; each must give a clean error, never a crash.
TEST(ApkZip, MalformedArchivesGiveOneLineErrors) {
  const Blob good = make_zip({{"AndroidManifest.xml", text_of_size(5000), true}});
  const std::size_t end = good.size() - 22;
  const std::size_t directory = end - (46 + 19);
  struct Case {
    std::string what;
    std::function<void(Blob&)> edit;
    std::string error;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"no end record", [](Blob& b) { b.assign(100, 0); }, "no end record"},
      {"too short", [](Blob& b) { b.resize(10); }, "too short"},
      {"cut in the data", [&](Blob& b) { b.erase(b.begin() + 50, b.begin() + 60); }, ""},
      {"directory past its end", [&](Blob& b) { put_u32(b, end + 16, static_cast<std::uint32_t>(end)); }, "overlaps"},
      {"absurd directory size", [&](Blob& b) { put_u32(b, end + 12, 0x7FFFFFF0); put_u32(b, end + 16, 0); }, ""},
      {"more entries than the directory holds", [&](Blob& b) { put_u16(b, end + 8, 500); put_u16(b, end + 10, 500); }, "too small"},
      {"zip64", [&](Blob& b) { put_u32(b, end + 16, 0xFFFFFFFF); }, "zip64"},
      {"bad directory signature", [&](Blob& b) { b[directory] = 'X'; }, "malformed"},
      {"name runs past the directory", [&](Blob& b) { put_u16(b, directory + 28, 60000); }, "runs past"},
      {"entry beyond the directory", [&](Blob& b) { put_u32(b, directory + 42, static_cast<std::uint32_t>(directory)); }, "overlaps"},
      {"absurd inflated size", [&](Blob& b) { put_u32(b, directory + 24, 0xF0000000); }, "too large"},
      {"inflated size too small", [&](Blob& b) { put_u32(b, directory + 24, 100); }, "more than its declared"},
      {"inflated size too big", [&](Blob& b) { put_u32(b, directory + 24, 6000); }, "other than its declared"},
      {"wrong CRC", [&](Blob& b) { put_u32(b, directory + 16, 1234); }, "CRC"},
      {"local header elsewhere", [&](Blob& b) { b[0] = 'X'; }, "no local header"},
      {"local name differs", [&](Blob& b) { b[30] = 'X'; }, "names another file"},
      {"encrypted", [&](Blob& b) { put_u16(b, directory + 8, 1); }, "encrypted"},
      {"unknown method", [&](Blob& b) { put_u16(b, directory + 10, 12); }, "method 12"},
      {"bad deflate data", [&](Blob& b) { for (std::size_t i = 49; i < 59; ++i) b[i] = 0xFF; }, ""},
  };
  for (const auto& c : cases) {
    Blob bytes = good;
    c.edit(bytes);
    auto apk = Apk::open(bytes);
    std::string error;
    if (!apk) {
      error = apk.error();
    } else {
      auto data = apk->entry("AndroidManifest.xml");
      ASSERT_FALSE(data) << c.what;
      error = data.error();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
}

TEST(ApkZip, CapsWhatAnEntryMayInflateTo) {
  Blob zip = make_zip({{"big", Blob(200'000, 'a'), true}});
  auto apk = Apk::open(zip);
  ASSERT_TRUE(apk);
  EXPECT_FALSE(entry_range(apk->entries[0], 100'000));
  auto data = apk->entry("big", 100'000);
  ASSERT_FALSE(data);
  EXPECT_NE(data.error().find("too large"), std::string::npos);
  EXPECT_TRUE(apk->entry("big", 200'000));
}

TEST(ApkZip, SliceFindsARangeInsideFetchedBytes) {
  Blob b = text_of_size(100);
  Bytes have(b);
  EXPECT_EQ(slice(have, 1000, {1010, 5})->data(), have.data() + 10);
  EXPECT_FALSE(slice(have, 1000, {990, 5}));
  EXPECT_FALSE(slice(have, 1000, {1090, 20}));
  EXPECT_TRUE(slice(have, 1000, {1000, 100}));
}

}  // namespace
}  // namespace voxtrel::android::apk
