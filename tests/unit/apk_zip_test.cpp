/*
 * Checks the reading of zip archives in pieces, as when only byte ranges of a remote file can be
 * fetched. The path is the same throughout: the tail locates the directory, the directory lists
 * the entries, and an entry's range is fetched and unpacked, with a second fetch if the first
 * falls short. Apk runs these steps over bytes in memory and counts what it asked for; some tests
 * call the steps one by one. Inputs are made by make_zip, by outside tools, or by patching a good
 * archive at fixed offsets, where the error may come from opening or from reading the entry.
 */
#include <gtest/gtest.h>

#include <functional>

#include "android/apk/zip.hpp"
#include "apk_fixtures.hpp"

namespace voxtrel::android::apk {
namespace {

using namespace testing;

// Repeats nine bytes, so it deflates well and any size can be checked byte for byte.
Blob text_of_size(std::size_t n) {
  Blob b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("abcdefgh\n"[i % 9]);
  return b;
}

TEST(ApkZip, ReadsStoredAndDeflatedEntriesByRanges) {
  Blob big = text_of_size(300'000);
  // The closing comment moves the end record away from the last 22 bytes, so it has to be searched
  // for. The third item is deflated although it has no data.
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
  // An empty entry is a success with no bytes, unlike the missing one below.
  EXPECT_EQ(apk->entry("empty"), Blob{});
  EXPECT_FALSE(apk->entry("missing"));
}

TEST(ApkZip, AskForTheDirectoryWhenTheTailDoesNotHoldIt) {
  std::vector<ZipItem> items;
  // Each directory record is 46 bytes plus a name of about 51, so 2000 of them take some 195 kB,
  // more than the tail. The archive must also be longer than the tail, because taking the last
  // TAIL_BYTES of a shorter span is undefined.
  for (int i = 0; i < 2000; ++i) items.push_back({"res/drawable/a_rather_long_file_name_number_" + std::to_string(i) + ".png", blob("x"), false});
  Blob zip = make_zip(items);
  Bytes all(zip);
  Bytes tail = all.last(TAIL_BYTES);
  auto at = locate_directory(tail, zip.size());
  ASSERT_TRUE(at) << at.error();
  EXPECT_GT(at->size, TAIL_BYTES);
  // The tail's first byte sits at zip.size() - tail.size() in the file, and the directory starts
  // before it. A failed slice tells the caller to fetch the directory separately.
  EXPECT_FALSE(slice(tail, zip.size() - tail.size(), directory_range(*at)));
  auto entries = read_directory(all.subspan(at->offset, at->size), *at);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->size(), 2000u);
  EXPECT_EQ(entries->back().name, "res/drawable/a_rather_long_file_name_number_1999.png");
}

TEST(ApkZip, ALongLocalExtraFieldTakesASecondFetch) {
  // The directory does not record the length of the local extra field, so a range computed from it
  // can only allow some slack. This field is 100 bytes longer than that.
  Blob zip = make_zip({{"a.png", blob("0123456789"), true, LOCAL_EXTRA_SLACK + 100}});
  auto apk = Apk::open(zip);
  ASSERT_TRUE(apk);
  const Entry& e = apk->entries[0];
  // The step alone reports the shortage with the NEEDS_MORE prefix; Apk::entry below gets the data
  // in spite of it.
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
  // The listing has one name per line, so its newlines count the entries.
  std::size_t lines = std::count(listing.begin(), listing.end(), '\n');
  EXPECT_EQ(apk->entries.size(), lines);
  auto manifest = apk->entry("AndroidManifest.xml");
  ASSERT_TRUE(manifest) << manifest.error();
  // An exact size, tied to the one framework file in use: replacing that file means updating this
  // number.
  EXPECT_EQ(manifest->size(), 222464u);
  // Only the tail, the directory and the one entry were asked for, not the 45 MB file.
  EXPECT_LT(apk->fetched, 2'000'000u);
}

// Each case breaks a good archive in one way; each must give a clean error, never a crash.
TEST(ApkZip, MalformedArchivesGiveOneLineErrors) {
  const Blob good = make_zip({{"AndroidManifest.xml", text_of_size(5000), true}});
  const std::size_t end = good.size() - 22;
  // The directory is a single record: 46 fixed bytes and the 19 of the name "AndroidManifest.xml".
  // The local header has 30 fixed bytes, so its name starts at byte 30 and the deflated data at
  // 49.
  const std::size_t directory = end - (46 + 19);
  struct Case {
    std::string what;
    std::function<void(Blob&)> edit;
    std::string error;  // a part of the message
  };
  // Patched fields of the directory record: flags at +8, method at +10, CRC at +16, inflated size
  // at +24, name length at +28, local header offset at +42. In the end record the counts are at +8
  // and +10, the directory's size at +12 and its offset at +16. The true size is 5000, so 100 is
  // overrun and 6000 is never reached. An empty message accepts any error.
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
    // Damage to the end record or directory shows on opening; damage to the local header or the
    // data only when the entry is read.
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

// Sizes and offsets past 32 bits live in zip64 records and extra fields; each field a zip64 extra
// holds is there only when its own field is maxed out, so one skipped field moves the others.
TEST(ApkZip, ReadsZip64RecordsAndExtraFields) {
  // In "size-and-offset" the offset is the second value of the extra field, at byte 8; in "all" it
  // is the third, at byte 16. Reading fixed positions would fail on one of them.
  const std::vector<ZipItem> items = {
      {"size", text_of_size(1000), true, 0, zip64::SIZE},
      {"compressed", text_of_size(2000), true, 0, zip64::COMPRESSED},
      {"offset", text_of_size(3000), true, 0, zip64::OFFSET},
      {"size-and-offset", text_of_size(4000), true, 0, zip64::SIZE | zip64::OFFSET},
      {"all", text_of_size(5000), true, 0, zip64::SIZE | zip64::COMPRESSED | zip64::OFFSET | zip64::DISK},
      {"none", blob("plain"), false},
  };
  // The end record maxes out everything, only the offset, or only the count and size; the last
  // shape has no zip64 records at all, though the entries keep their extra fields.
  for (Zip64End end : {Zip64End{true, true, true, true}, Zip64End{true, false, false, true},
                       Zip64End{true, true, false, false}, Zip64End{false}}) {
    SCOPED_TRACE(::testing::Message() << end.records << end.max_count << end.max_size << end.max_offset);
    auto apk = Apk::open(make_zip(items, "", end));
    ASSERT_TRUE(apk) << apk.error();
    ASSERT_EQ(apk->entries.size(), items.size());
    // The same items under the default end. Entries lie before the end records, so their sizes and
    // offsets must agree whichever shape follows.
    const Blob plain = make_zip(items);
    auto reference = Apk::open(plain);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Entry &e = apk->entries[i], &r = reference->entries[i];
      EXPECT_EQ(e.name, items[i].name);
      EXPECT_EQ(e.size, r.size) << e.name;
      EXPECT_EQ(e.compressed_size, r.compressed_size) << e.name;
      EXPECT_EQ(e.local_header_offset, r.local_header_offset) << e.name;
      // The data is compared with the source items, so an error common to both archives would
      // still show.
      EXPECT_EQ(apk->entry(e.name), items[i].data) << e.name;
    }
  }
}

// Archives from the common writers: Info-ZIP's `zip -fz` (a zip64 end record and an extra field
// holding only the uncompressed size), Python's zipfile with zip64 local headers, and more entries
// than the end record can count, read through the same steps as the phone side's.
TEST(ApkZip, ReadsZip64ArchivesFromOtherWriters) {
  TempDir dir;
  write_file(dir.path / "a.txt", "hello from zip\n");
  run("cd '" + dir.path.string() + "' && zip -q -fz fz.zip a.txt 2>&1");
  auto fz = Apk::open(read_file(dir.path / "fz.zip"));
  ASSERT_TRUE(fz) << fz.error();
  EXPECT_EQ(fz->entry("a.txt"), blob("hello from zip\n"));

  // force_zip64 makes the writer use zip64 headers for a small entry. In the second archive even
  // entries hold their own number and odd ones are empty, so a misplaced offset gives the wrong
  // text.
  const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + '/forced.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('AndroidManifest.xml', 'w', force_zip64=True) as f:
        f.write(b'forced ' * 100)
with zipfile.ZipFile(sys.argv[1] + '/many.zip', 'w', zipfile.ZIP_STORED) as z:
    for i in range(70000):
        z.writestr('e/%d' % i, b'' if i % 2 else b'%d' % i)
)";
  write_file(dir.path / "make.py", script);
  std::string out = run("python3 '" + (dir.path / "make.py").string() + "' '" + dir.path.string() + "' 2>&1");
  // The script's output is shown if it failed, for instance for want of an interpreter.
  ASSERT_TRUE(fs::exists(dir.path / "many.zip")) << out;

  auto forced = Apk::open(read_file(dir.path / "forced.zip"));
  ASSERT_TRUE(forced) << forced.error();
  std::string text;
  for (int i = 0; i < 100; ++i) text += "forced ";
  EXPECT_EQ(forced->entry("AndroidManifest.xml"), blob(text));

  Blob many_bytes = read_file(dir.path / "many.zip");
  Bytes tail = Bytes(many_bytes).last(TAIL_BYTES);
  // Without a comment the end record is the last 22 bytes, with its total count at +10. The tail
  // is only a view, so it is used before the bytes are moved away below.
  EXPECT_EQ(u16(tail, tail.size() - 22 + 10), 0xFFFF);  // the end record cannot count them
  auto many = Apk::open(std::move(many_bytes));
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->entries.size(), 70000u);
  EXPECT_EQ(many->entries.back().name, "e/69999");
  EXPECT_EQ(many->entry("e/69998"), blob("69998"));
  EXPECT_EQ(many->entry("e/69999"), Blob{});
  EXPECT_EQ(many->entry("e/0"), blob("0"));
}

// 65,535 entries fill the end record's count without any zip64 record: a full count alone is no
// sign of zip64.
TEST(ApkZip, ExactlyAFullCountIsAPlainArchive) {
  std::vector<ZipItem> items(65535);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = {std::to_string(i), {}, false};
  // Names start at 0, so the last is "65534". It alone has data, which shows that the directory
  // was read to its end and the offset taken as it stands.
  items.back().data = blob("last");
  auto apk = Apk::open(make_zip(items));
  ASSERT_TRUE(apk) << apk.error();
  EXPECT_EQ(apk->entries.size(), 65535u);
  EXPECT_EQ(apk->entry("65534"), blob("last"));
}

// Each case breaks a good zip64 archive in one way; each must give a clean error, never a crash,
// an overflow or an allocation the numbers ask for.
TEST(ApkZip, MalformedZip64ArchivesGiveOneLineErrors) {
  // All fields are maxed out, so each value must come from a zip64 structure and patching that
  // structure has an effect.
  const Blob good = make_zip({{"AndroidManifest.xml", text_of_size(5000), true, 0,
                               zip64::SIZE | zip64::COMPRESSED | zip64::OFFSET | zip64::DISK}},
                             "", {true, true, true, true});
  ASSERT_TRUE(Apk::open(good));
  // Counted back from the end: 22 bytes of end record, 20 of locator, 56 of zip64 record. The
  // record holds the directory's offset at +48.
  const std::size_t end = good.size() - 22, locator = end - 20, record = locator - 56;
  const std::size_t directory = u64(good, record + 48);
  const std::size_t extra = directory + 46 + 19;  // the zip64 extra field: id, length, 3 x 8 + 4 bytes
  ASSERT_EQ(u16(good, extra), 0x0001);
  // Sixteen below 2^64, so adding 16 or more wraps round to a small number.
  constexpr std::uint64_t FAR_OFF = 0xFFFFFFFFFFFFFFF0;
  struct Case {
    std::string what;
    std::function<void(Blob&)> edit;
    std::string error;  // a part of the message
  };
  // The locator has its disk at +4, the record's offset at +8 and the number of disks at +16. The
  // record has its size at +4, disk at +16, counts at +24 and +32, directory size at +40 and
  // offset at +48. In the extra field, after 4 bytes of id and length, come size, compressed size,
  // local offset and disk at 0, 8, 16 and 24.
  const std::vector<Case> cases = {
      {"no locator", [&](Blob& b) { b[locator] = 'X'; }, "missing"},
      {"locator points past the file", [&](Blob& b) { put_u64(b, locator + 8, FAR_OFF); }, "not before its locator"},
      {"locator points just before itself", [&](Blob& b) { put_u64(b, locator + 8, locator - 10); },
       "not before its locator"},
      {"locator points at something else", [&](Blob& b) { put_u64(b, locator + 8, record - 8); },
       "no zip64 end record"},
      {"locator on another disk", [&](Blob& b) { put_u32(b, locator + 4, 1); }, "multi-part"},
      {"several disks", [&](Blob& b) { put_u32(b, locator + 16, 2); }, "multi-part"},
      {"record size past the locator", [&](Blob& b) { put_u64(b, record + 4, FAR_OFF); }, "bad size"},
      {"record size too small", [&](Blob& b) { put_u64(b, record + 4, 10); }, "bad size"},
      {"record on another disk", [&](Blob& b) { put_u32(b, record + 16, 3); }, "multi-part"},
      {"counts differ", [&](Blob& b) { put_u64(b, record + 24, 2); }, "multi-part"},
      {"directory past the file", [&](Blob& b) { put_u64(b, record + 48, FAR_OFF); }, "overlaps"},
      {"directory offset and size overflow",
       [&](Blob& b) {
         // Offset plus size wraps to 0x10, which would look like a directory ending early in the
         // file.
         put_u64(b, record + 40, 0x20);
         put_u64(b, record + 48, FAR_OFF);
       },
       "overlaps"},
      {"directory runs into the record", [&](Blob& b) { put_u64(b, record + 40, record - directory + 1); }, "overlaps"},
      {"absurd directory size",
       [&](Blob& b) {
         put_u64(b, record + 40, FAR_OFF);
         put_u64(b, record + 48, 0);
       },
       "overlaps"},
      {"more entries than the directory holds",
       [&](Blob& b) {
         // Both counts change together, since unequal ones are refused as multi-part. A thousand
         // records need at least 46,000 bytes; the directory has 46 + 19 + 32 = 97.
         put_u64(b, record + 24, 1000);
         put_u64(b, record + 32, 1000);
       },
       "too small"},
      {"a count that overflows",
       [&](Blob& b) {
         put_u64(b, record + 24, FAR_OFF);
         put_u64(b, record + 32, FAR_OFF);
       },
       "too small"},
      {"end record disagrees", [&](Blob& b) { put_u32(b, end + 12, 7); }, "disagrees"},
      {"extra field cut short", [&](Blob& b) { put_u16(b, extra + 2, 16); }, "too short"},
      {"extra field without the disk", [&](Blob& b) { put_u16(b, extra + 2, 24); }, "too short"},
      {"extra field runs past", [&](Blob& b) { put_u16(b, extra + 2, 0xFFFF); }, "runs past"},
      {"no zip64 extra field", [&](Blob& b) { put_u16(b, extra, 0x9999); }, "has none"},
      {"entry on another disk", [&](Blob& b) { put_u32(b, extra + 4 + 24, 1); }, "multi-part"},
      {"entry offset past the directory", [&](Blob& b) { put_u64(b, extra + 4 + 16, FAR_OFF); },
       "overlaps the directory"},
      {"entry offset and size overflow", [&](Blob& b) { put_u64(b, extra + 4 + 8, FAR_OFF); },
       "overlaps the directory"},
      {"absurd inflated size", [&](Blob& b) { put_u64(b, extra + 4, 0x100000000); }, "too large"},
  };
  for (const auto& c : cases) {
    Blob bytes = good;
    c.edit(bytes);
    auto apk = Apk::open(bytes);
    std::string error;
    if (!apk) {
      error = apk.error();
    } else {
      // The caller allows 8 GiB, yet the 4 GiB declared by the last case must still be refused.
      auto data = apk->entry("AndroidManifest.xml", 0x200000000);
      ASSERT_FALSE(data) << c.what;
      error = data.error();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
}

// The zip64 records sit before the end record; a comment of nearly 64 KiB pushes them out of the
// tail the phone side fetches, and the archive is refused with a reason rather than misread.
TEST(ApkZip, Zip64RecordsOutsideTheTailAreRefused) {
  // Stored, not deflated, so the file stays longer than the tail; otherwise the tail would be the
  // whole file and nothing could fall outside it.
  const std::vector<ZipItem> items = {{"a", text_of_size(100'000), false, 0, zip64::OFFSET}};
  // With a comment of 65,500 bytes the zip64 record starts 65,500 + 22 + 20 + 56 = 65,598 bytes
  // from the end, out of reach; with the 65,400 below it is 65,498 and within the tail.
  for (std::size_t comment : {65535u, 65500u}) {
    Blob zip = make_zip(items, std::string(comment, 'c'), {true, false, false, true});
    auto apk = Apk::open(zip);
    ASSERT_FALSE(apk) << comment;
    EXPECT_NE(apk.error().find("before the last"), std::string::npos) << apk.error();
  }
  // With a shorter comment they are in the tail again.
  EXPECT_TRUE(Apk::open(make_zip(items, std::string(65400, 'c'), {true, false, false, true})));
}

TEST(ApkZip, CapsWhatAnEntryMayInflateTo) {
  Blob zip = make_zip({{"big", Blob(200'000, 'a'), true}});
  auto apk = Apk::open(zip);
  ASSERT_TRUE(apk);
  // The limit applies to the inflated size the directory declares, so the entry is refused before
  // any of its data is fetched, however small it is when compressed. A limit equal to the size
  // passes.
  EXPECT_FALSE(entry_range(apk->entries[0], 100'000));
  auto data = apk->entry("big", 100'000);
  ASSERT_FALSE(data);
  EXPECT_NE(data.error().find("too large"), std::string::npos);
  EXPECT_TRUE(apk->entry("big", 200'000));
}

TEST(ApkZip, SliceFindsARangeInsideFetchedBytes) {
  Blob b = text_of_size(100);
  Bytes have(b);
  // The bytes held cover file offsets 1000 up to 1100. Offset 1010 is therefore 10 bytes in, and
  // the result points into the same memory, not at a copy. A range that starts early (990) or ends
  // late (1090 + 20 = 1110) is refused whole, while one that fits exactly is accepted.
  EXPECT_EQ(slice(have, 1000, {1010, 5})->data(), have.data() + 10);
  EXPECT_FALSE(slice(have, 1000, {990, 5}));
  EXPECT_FALSE(slice(have, 1000, {1090, 20}));
  EXPECT_TRUE(slice(have, 1000, {1000, 100}));
}

}  // namespace
}  // namespace voxtrel::android::apk
