// Reading app names, versions and icons from APKs by byte ranges. The phone here runs the
// command lines with toybox (an Android phone's own shell tools) over local files standing in
// for the phone's package files, so the lines that work here are lines a phone runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <future>
#include <thread>

#include "android/access.hpp"
#include "android/command_times.hpp"
#include "android/file_ranges.hpp"
#include "android/label_cache.hpp"
#include "android/labels.hpp"
#include "apk_fixtures.hpp"

namespace voxtrel::android {
namespace {

namespace fs = std::filesystem;
using apk::testing::Blob;
using apk::testing::Project;
using apk::testing::TempDir;
using apk::testing::manifest;
using apk::testing::solid_png;

// ---------- The command lines and their output ----------

TEST(FileRanges, IdentityCommandsTakeOnlySafePathsAndSplitAtTheLimit) {
  std::vector<std::string_view> paths{"/data/app/a/base.apk", "/data/app/b c/base.apk", "/data/app/$(reboot)/x.apk",
                                      "/data/app/d/base.apk"};
  EXPECT_EQ(identity_commands(paths, 1000),
            std::vector<std::string>{"stat -c '%s %Y %n' /data/app/a/base.apk /data/app/d/base.apk"});
  const std::size_t one = IDENTITY_COMMAND.size() + 20;
  EXPECT_EQ(identity_commands(paths, one),
            (std::vector<std::string>{"stat -c '%s %Y %n' /data/app/a/base.apk", "stat -c '%s %Y %n' /data/app/d/base.apk"}));
}

TEST(FileRanges, IdentitiesAreReadLineByLine) {
  auto ids = parse_identities(
      "1234 1700000000 /data/app/a/base.apk\r\n"
      "stat: '/data/app/gone/base.apk': No such file or directory\n"
      "12x 1700000000 /data/app/b/base.apk\n"
      "5 -3 /data/app/c/base.apk\n"
      "7 8 /data/app/d/base.apk trailing\n"
      "9 9 /data/app/e\rx/base.apk\n");
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids["/data/app/a/base.apk"], (FileIdentity{1234, 1700000000}));
  EXPECT_EQ(ids["/data/app/c/base.apk"], (FileIdentity{5, -3}));
}

// Android 5's toolbox has no stat: ls -l, one operand per section, names by their last part.
TEST(FileRanges, ListingsTellIdentitiesWithoutStat) {
  const std::vector<std::string_view> paths{"/data/app/com.a-1/base.apk", "/data/app/com.a-1/split_*.apk",
                                            "/data/app/b c/base.apk", "/data/app/com.d-2/base.apk"};
  auto listings = listing_commands(paths, 4096);
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(
      listings[0].command,
      "echo -; ls -l /data/app/com.a-1/base.apk 2>/dev/null; echo -; ls -l /data/app/com.a-1/split_*.apk 2>/dev/null; "
      "echo -; ls -l /data/app/com.d-2/base.apk 2>/dev/null");
  EXPECT_EQ(listings[0].operands.size(), 3u);
  EXPECT_EQ(listing_commands(paths, 60).size(), 3u);
  auto ids = parse_listings(
      "-\r\n"
      "-rw-r--r-- system   system    1234567 2015-03-04 12:34 base.apk\r\n"
      "-\r\n"
      "-rw-r--r-- system   system      40960 2015-03-04 12:34 split_config.de.apk\r\n"
      "-rw-r--r-- system   system       9999 2015-03-04 12:34 split_config.xxhdpi.apk\r\n"
      "-\r\n"
      "-rw-r--r-- system   system       5000 2015-03-04 12:34 other.apk\r\n",  // not the operand's name
      listings[0].operands);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids["/data/app/com.a-1/base.apk"], (FileIdentity{1234567, 201503041234}));
  EXPECT_EQ(ids["/data/app/com.a-1/split_config.de.apk"], (FileIdentity{40960, 201503041234}));
  EXPECT_EQ(ids["/data/app/com.a-1/split_config.xxhdpi.apk"].size, 9999u);
  // Lines that are not a regular file's are passed over.
  for (std::string_view line : {"drwxr-xr-x system   system             2015-03-04 12:34 base.apk",
                                "-rw-r--r-- system   system    12x 2015-03-04 12:34 base.apk",
                                "-rw-r--r-- system   system    12 2015-03-04 12:34 base.apk extra",
                                "-rw-r--r-- system   system    12 15-03-04 12:34 base.apk"}) {
    EXPECT_TRUE(parse_listings("-\n" + std::string(line) + "\n", listings[0].operands).empty()) << line;
  }
  EXPECT_TRUE(says_not_found("/system/bin/sh: stat: not found\r\n"));
  EXPECT_FALSE(says_not_found("stat: '/x': No such file or directory\n"));
}

TEST(FileRanges, DdReadsWholeBlocksThatCoverTheRangeWithLittleWaste) {
  struct Case {
    Piece piece;
    DdPlan plan;
  } cases[] = {
      // dd stops at the end of the file: one block does.
      {{"/d/a.apk", {0, 100}, 100}, {.block = 1 << 20, .skip = 0, .count = 1, .start = 0, .bytes = 100}},
      {{"/d/a.apk", {40, 30}, 100}, {.block = 2, .skip = 20, .count = 15, .start = 40, .bytes = 30}},
      {{"/d/a.apk", {4096, 8192}, 1 << 20}, {.block = 4096, .skip = 1, .count = 2, .start = 4096, .bytes = 8192}},
      // A large range deep in a large file: big blocks from a seek, a little before and after.
      {{"/d/g.apk", {1'500'000'123, 3'000'000}, 1'600'000'000},
       {.block = 524288, .skip = 2861, .count = 6, .start = 1'499'987'968, .bytes = 3'145'728}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.piece.range.offset) + "+" + std::to_string(c.piece.range.length));
    const DdPlan plan = dd_plan(c.piece);
    EXPECT_EQ(plan.block, c.plan.block);
    EXPECT_EQ(plan.skip, c.plan.skip);
    EXPECT_EQ(plan.count, c.plan.count);
    EXPECT_EQ(plan.start, c.plan.start);
    EXPECT_EQ(plan.bytes, c.plan.bytes);
    // Whatever the plan, it covers the range and wastes at most a sixteenth of it.
    EXPECT_LE(plan.start, c.piece.range.offset);
    EXPECT_GE(plan.start + plan.bytes, c.piece.range.offset + c.piece.range.length);
    EXPECT_LE((plan.bytes - c.piece.range.length) * 16, c.piece.range.length);
  }
}

TEST(FileRanges, PiecesAskForExactlyTheirBytes) {
  struct Case {
    Piece piece;
    Transfer transfer;
    std::string text;
  } cases[] = {
      {{"/d/a.apk", {90, 10}, 100}, Transfer::raw, "dd if=/d/a.apk bs=2 skip=45 count=5 2>/dev/null"},
      {{"/d/a.apk", {40, 30}, 100},
       Transfer::base64,
       "echo -; dd if=/d/a.apk bs=2 skip=20 count=15 2>/dev/null | base64"},
      {{"/d/a.apk", {90, 11}, 100}, Transfer::raw, ""},  // past the end
      {{"/d/a.apk", {101, 1}, 100}, Transfer::raw, ""},
      {{"/d/a.apk", {0, 0}, 100}, Transfer::raw, ""},
      {{"/d/a b.apk", {0, 1}, 100}, Transfer::raw, ""},  // not a safe path
      {{"/d/a;reboot", {0, 1}, 100}, Transfer::base64, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(piece_text(c.piece, c.transfer), c.text) << c.piece.path << " " << c.piece.range.offset;
}

TEST(FileRanges, PiecesShareLinesWithinTheLimits) {
  std::vector<Piece> pieces{{"/d/a.apk", {0, 3000}, 5000}, {"/d/b.apk", {0, 3000}, 5000}, {"/d/c d.apk", {0, 1}, 5000},
                            {"/d/e.apk", {0, 3000}, 5000}};
  for (auto transfer : {Transfer::raw, Transfer::base64}) {
    auto all = piece_commands(pieces, 4096, 1 << 20, transfer);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].pieces, (std::vector<std::size_t>{0, 1, 3}));
    // Two pieces' output per line: three pieces take two lines.
    auto by_output = piece_commands(pieces, 4096, 2 * piece_output_bytes(pieces[0], transfer), transfer);
    ASSERT_EQ(by_output.size(), 2u);
    EXPECT_EQ(by_output[1].pieces, std::vector<std::size_t>{3});
    // A line too short for two pieces takes one each.
    auto by_length = piece_commands(pieces, piece_text(pieces[0], transfer).size() + 1, 1 << 20, transfer);
    EXPECT_EQ(by_length.size(), 3u);
  }
  // Raw output is dd's blocks (three of 1 KiB for these 3000 bytes); Base64 a third more, with
  // its line ends and the marker line.
  EXPECT_EQ(piece_output_bytes(pieces[0], Transfer::raw), 3072u);
  EXPECT_EQ(piece_output_bytes(pieces[0], Transfer::base64), 4096u + 54 + 2);
}

TEST(FileRanges, RawOutputSplitsOnlyWhenItIsExactlyWhatWasAsked) {
  const std::vector<std::uint64_t> sizes{3, 0, 2};
  auto whole = split_raw(std::string_view("abc\0\n", 5), sizes);
  ASSERT_TRUE(whole[0] && whole[1] && whole[2]);
  EXPECT_EQ(std::string(whole[0]->begin(), whole[0]->end()), "abc");
  EXPECT_TRUE(whole[1]->empty());
  EXPECT_EQ(std::string(whole[2]->begin(), whole[2]->end()), std::string("\0\n", 2));
  for (std::string_view wrong : {"abcd", "abcdef", ""}) {
    auto got = split_raw(wrong, sizes);
    EXPECT_TRUE(std::ranges::none_of(got, [](const auto& piece) { return piece.has_value(); })) << wrong;
  }
}

// A piece too large for one answer is refused by itself: the other pieces are read, and the
// phone is not taken for gone.
TEST(FileRanges, APieceTooLargeIsRefusedAloneAndTheRestIsRead) {
  std::vector<std::string> lines;
  RunCommands run = [&](std::span<const std::string> commands) {
    std::vector<Result<std::string>> answers;
    for (const auto& c : commands) {
      lines.push_back(c);
      answers.push_back(c.find("big") != std::string::npos
                            ? Result<std::string>(std::unexpected(std::string("too much")))
                            : Result<std::string>(std::string(10, 'x')));
    }
    return answers;
  };
  RangeFetcher fetcher(run, Transfer::raw,
                       {.max_command_bytes = 4096, .command_output = 100, .round_output = 100, .piece_output = 1000});
  std::vector<Piece> pieces{{"/d/big.apk", {0, 5000}, 5000}, {"/d/a.apk", {90, 10}, 100}};
  auto got = fetcher.fetch(pieces);
  EXPECT_TRUE(got[0].refused);
  EXPECT_FALSE(got[0].bytes);
  ASSERT_TRUE(got[1].bytes);
  EXPECT_EQ(got[1].bytes->size(), 10u);
  EXPECT_FALSE(fetcher.gone());
  EXPECT_EQ(lines.size(), 1u);

  // A phone that prints more than asked, past what the route carries, costs that line alone.
  RunCommands flooding = [](std::span<const std::string> commands) {
    return std::vector<Result<std::string>>(commands.size(), std::unexpected(output_cap_text(MAX_SHELL_OUTPUT)));
  };
  RangeFetcher flooded(flooding, Transfer::raw,
                       {.max_command_bytes = 4096, .command_output = 100, .round_output = 100, .piece_output = 1000});
  auto none = flooded.fetch(std::span(pieces).subspan(1));
  EXPECT_FALSE(none[0].bytes);
  EXPECT_TRUE(none[0].lost);
  EXPECT_FALSE(flooded.gone());
}

TEST(FileRanges, OutputSplitsIntoPiecesThatDecodeOrFail) {
  struct Case {
    std::string output;
    std::size_t count;
    std::vector<std::optional<std::string>> want;
  } cases[] = {
      {"-\naGVsbG8=\n-\nd29y\nbGQ=\n", 2, {"hello", "world"}},
      {"-\r\naGVsbG8=\r\n-\r\n\r\n", 2, {"hello", ""}},  // a terminal's line ends; an empty piece
      {"-\naGVsbG8=\n", 2, {"hello", std::nullopt}},    // the line stopped early
      {"-\ntail: /d/a.apk: No such file or directory\n-\nd29ybGQ=\n", 2, {std::nullopt, "world"}},
      {"-\naGVsbG8\n", 1, {std::nullopt}},     // cut inside a group
      {"-\naGVs=G8=\n", 1, {std::nullopt}},    // data after padding
      {"-\naG===\n", 1, {std::nullopt}},
      {"junk\n-\naGk=\n-\naGk=\n", 1, {"hi"}},  // more than asked for: only ours
  };
  for (const auto& c : cases) {
    auto got = split_pieces(c.output, c.count);
    ASSERT_EQ(got.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      SCOPED_TRACE(c.output + " piece " + std::to_string(i));
      ASSERT_EQ(got[i].has_value(), c.want[i].has_value());
      if (got[i]) {
        EXPECT_EQ(std::string(got[i]->begin(), got[i]->end()), *c.want[i]);
      }
    }
  }
}

// ---------- The whole reading, on a phone that runs toybox ----------

// Runs command lines as a phone's shell would, with toybox's tools, over local files that stand
// in for the phone's package files; records every line.
struct ToyboxPhone {
  TempDir dir;
  fs::path bin = dir.path / "bin";
  std::map<std::string, fs::path> files;  // phone path to local file
  std::vector<std::string> lines;
  std::uint64_t printed = 0;
  bool unplugged = false;

  ToyboxPhone() {
    fs::create_directories(bin);
    for (const char* tool : {"stat", "tail", "head", "base64"}) fs::create_symlink("/usr/bin/toybox", bin / tool);
    // Debian's toybox has no dd: coreutils' reads the same arguments and seeks the same way.
    fs::create_symlink("/bin/dd", bin / "dd");
  }

  // A phone whose toybox is older: without base64 (Android 6) or without stat (Android 5's toolbox).
  void remove_tool(const char* tool) { fs::remove(bin / tool); }

  void put(const std::string& phone_path, const fs::path& local, std::int64_t mtime = 1700000000) {
    files[phone_path] = local;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, local.c_str(), times, 0);
  }

  std::string run_line(const std::string& line) {
    std::string mapped, word;
    std::istringstream words(line);
    for (bool first = true; std::getline(words, word, ' '); first = false) {
      const bool input = word.starts_with("if=");
      auto it = files.find(input ? word.substr(3) : word);
      mapped += (first ? "" : " ") + std::string(input ? "if=" : "") + (it != files.end() ? it->second.string() : word);
    }
    const fs::path script = dir.path / "line.sh";
    std::ofstream(script) << mapped << '\n';
    std::string out = apk::testing::run("PATH='" + bin.string() + "' /bin/sh '" + script.string() + "' 2>/dev/null");
    for (const auto& [phone, local] : files)
      for (auto at = out.find(local.string()); at != std::string::npos; at = out.find(local.string(), at + phone.size()))
        out.replace(at, local.string().size(), phone);
    printed += out.size();
    return out;
  }

  RunCommands runner() {
    return [this](std::span<const std::string> commands) {
      std::vector<voxtrel::Result<std::string>> answers;
      for (const auto& c : commands) {
        lines.push_back(c);
        if (unplugged) answers.push_back(std::unexpected(std::string("the phone was unplugged")));
        else answers.push_back(run_line(c));
      }
      return answers;
    };
  }

  // Both ways of reading ranges run the same lines here: /bin/sh has no terminal in between.
  PhoneRunners runners(Transfer transfer = Transfer::raw) {
    return {runner(), runner(), [transfer] { return transfer; }};
  }

  std::size_t lines_with(std::string_view text) const {
    return std::ranges::count_if(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

struct Seen {
  std::map<std::string, Label> labels;
  std::map<std::string, std::string> icons;
  LabelOptions options(std::string locale, std::optional<fs::path> cache = std::nullopt) {
    LabelOptions o;
    o.max_command_bytes = 32768;
    o.locale = std::move(locale);
    o.cache = std::move(cache);
    o.on_label = [this](const std::string& p, const Label& l) { labels[p] = l; };
    o.on_icon = [this](const std::string& p, const std::string& icon) { icons[p] = icon; };
    return o;
  }
};

// The icon the APK reader draws from the whole file in memory: what the byte ranges must give.
std::string reference_icon(const fs::path& apk_file, std::string_view locale) {
  auto apk = apk::testing::Apk::open(apk::testing::read_file(apk_file));
  if (!apk) return "no zip: " + apk.error();
  auto read = apk::testing::read_apk(*apk, locale);
  if (!read) return "unreadable: " + read.error();
  if (apk::shows_default_icon(read->description)) return apk::default_icon();  // no icon of its own
  return apk::testing::render_first(*apk, *read).data_url;
}

class AppLabels : public ::testing::Test {
 protected:
  TempDir built;
  ToyboxPhone phone;
  fs::path clock, adaptive;

  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/toybox")) << "toybox is missing: scripts/setup installs it";
    Project c;
    c.add("AndroidManifest.xml", manifest(R"(<application android:label="@string/app" android:icon="@drawable/ic"/>)",
                                          R"(android:versionName="4.2.0")"));
    c.add("res/values/strings.xml", R"(<resources><string name="app">Alarm Clock</string></resources>)");
    c.add("res/values-de/strings.xml", R"(<resources><string name="app">Wecker</string></resources>)");
    c.add("res/drawable/ic.png", solid_png(48, 48, 0xff0000ff));
    auto clock_apk = apk::testing::build(c, built, "clock");
    ASSERT_TRUE(clock_apk);
    clock = *clock_apk;

    Project a;
    a.add("AndroidManifest.xml", manifest(R"(<application android:label="Adaptive" android:icon="@mipmap/ic_launcher"/>)",
                                          R"(android:versionName="1.0")"));
    a.add("res/values/colors.xml", R"(<resources><color name="bg">#3DDC84</color></resources>)");
    a.add("res/mipmap-anydpi-v26/ic_launcher.xml", R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@color/bg"/><foreground android:drawable="@drawable/fg"/></adaptive-icon>)");
    a.add("res/drawable/fg.xml", R"(<vector xmlns:android="http://schemas.android.com/apk/res/android" android:width="108dp"
        android:height="108dp" android:viewportWidth="108" android:viewportHeight="108">
        <path android:fillColor="#FFFFFF" android:pathData="M36,36h36v36h-36z"/></vector>)");
    auto adaptive_apk = apk::testing::build(a, built, "adaptive");
    ASSERT_TRUE(adaptive_apk);
    adaptive = *adaptive_apk;
  }

  // A copy of a file, cut to its first `keep` bytes.
  fs::path cut(const fs::path& from, std::size_t keep, const std::string& name) {
    Blob bytes = apk::testing::read_file(from);
    bytes.resize(std::min(keep, bytes.size()));
    fs::path to = built.path / name;
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return to;
  }
};

TEST_F(AppLabels, NamesVersionsAndIconsComeFromTheApksOnThePhone) {
  phone.put("/data/app/~~x1==/com.example.clock-1/base.apk", clock);
  phone.put("/data/app/~~x2==/com.example.adaptive-1/base.apk", adaptive);
  phone.put("/data/app/~~x3==/com.example.broken-1/base.apk", cut(clock, 300, "broken.apk"));
  std::vector<LabelRequest> apps{{"com.example.clock", "/data/app/~~x1==/com.example.clock-1/base.apk"},
                                 {"com.example.adaptive", "/data/app/~~x2==/com.example.adaptive-1/base.apk"},
                                 {"com.example.broken", "/data/app/~~x3==/com.example.broken-1/base.apk"},
                                 {"com.example.gone", "/data/app/~~x4==/com.example.gone-1/base.apk"}};
  Seen seen;
  ASSERT_TRUE(read_labels(phone.runners(), apps, seen.options("de_DE.UTF-8")));

  EXPECT_EQ(seen.labels["com.example.clock"], (Label{"Wecker", "4.2.0", ""}));
  EXPECT_EQ(seen.labels["com.example.adaptive"], (Label{"Adaptive", "1.0", ""}));
  EXPECT_EQ(seen.labels.size(), 2u);  // nothing for the cut file, nor for the one not on the phone
  EXPECT_EQ(seen.icons["com.example.clock"], reference_icon(clock, "de_DE.UTF-8"));
  EXPECT_EQ(seen.icons["com.example.adaptive"], reference_icon(adaptive, "de_DE.UTF-8"));
  EXPECT_TRUE(seen.icons["com.example.adaptive"].starts_with("data:image/svg+xml"));
  EXPECT_EQ(seen.icons.size(), 2u);
  // One stat for all; then each round shares lines among the apps.
  EXPECT_EQ(phone.lines_with("stat -c"), 1u);
  EXPECT_LE(phone.lines.size(), 8u);
}

TEST_F(AppLabels, TheDefaultNameWithoutTheUsersLanguage) {
  phone.put("/data/app/a/base.apk", clock);
  Seen seen;
  ASSERT_TRUE(read_labels(phone.runners(), std::vector<LabelRequest>{{"com.example.clock", "/data/app/a/base.apk"}},
                          seen.options("ja_JP.UTF-8")));
  EXPECT_EQ(seen.labels["com.example.clock"].name, "Alarm Clock");
}

TEST_F(AppLabels, ASecondReadingAsksOnlyAboutChangedPackageFiles) {
  TempDir cache;
  phone.put("/data/app/a/base.apk", clock);
  phone.put("/data/app/b/base.apk", adaptive);
  std::vector<LabelRequest> apps{{"com.example.clock", "/data/app/a/base.apk"}, {"com.example.adaptive", "/data/app/b/base.apk"}};
  Seen first;
  ASSERT_TRUE(read_labels(phone.runners(), apps, first.options("", cache.path)));

  phone.lines.clear();
  Seen second;
  ASSERT_TRUE(read_labels(phone.runners(), apps, second.options("", cache.path)));
  EXPECT_EQ(phone.lines.size(), 1u) << "only the identities: " << phone.lines.back();
  EXPECT_EQ(second.labels, first.labels);
  EXPECT_EQ(second.icons, first.icons);

  // An update changes the file's time: that app alone is read again.
  phone.put("/data/app/b/base.apk", adaptive, 1800000000);
  phone.lines.clear();
  Seen third;
  ASSERT_TRUE(read_labels(phone.runners(), apps, third.options("", cache.path)));
  EXPECT_GT(phone.lines.size(), 1u);
  EXPECT_EQ(phone.lines_with("/data/app/a/"), 1u);  // in the stat line only
  EXPECT_EQ(third.labels, first.labels);

  // Another language is another name: read again.
  phone.lines.clear();
  Seen german;
  ASSERT_TRUE(read_labels(phone.runners(), apps, german.options("de", cache.path)));
  EXPECT_EQ(german.labels["com.example.clock"].name, "Wecker");
}

TEST_F(AppLabels, AnUnreadablePackageIsRememberedButAnUnpluggedPhoneIsNot) {
  TempDir cache;
  phone.put("/data/app/a/base.apk", cut(clock, 300, "broken.apk"));
  std::vector<LabelRequest> apps{{"com.example.broken", "/data/app/a/base.apk"}};
  Seen seen;
  ASSERT_TRUE(read_labels(phone.runners(), apps, seen.options("", cache.path)));
  phone.lines.clear();
  ASSERT_TRUE(read_labels(phone.runners(), apps, seen.options("", cache.path)));
  EXPECT_EQ(phone.lines.size(), 1u);
  EXPECT_TRUE(seen.labels.empty());

  // Unplugged after the identities: an error, and nothing cached for next time.
  TempDir other_cache;
  phone.put("/data/app/b/base.apk", clock);
  std::vector<LabelRequest> good{{"com.example.clock", "/data/app/b/base.apk"}};
  auto run = phone.runner();
  int calls = 0;
  RunCommands cut_off = [&](std::span<const std::string> commands) {
    if (++calls > 1) phone.unplugged = true;
    return run(commands);
  };
  auto result = read_labels(PhoneRunners{cut_off, cut_off}, good, seen.options("", other_cache.path));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the phone was unplugged");
  EXPECT_TRUE(fs::is_empty(other_cache.path));
}

TEST_F(AppLabels, ManyAppsGoThroughInWavesAndANewerRequestStopsAnOlderOne) {
  std::vector<LabelRequest> apps;
  for (std::size_t i = 0; i < LABEL_WAVE + 4; ++i) {
    std::string path = "/data/app/n" + std::to_string(i) + "/base.apk";
    const fs::path copy = built.path / ("n" + std::to_string(i) + ".apk");
    fs::copy_file(clock, copy);  // a file of its own: the phone's stat names each path
    phone.put(path, copy);
    apps.push_back({"com.example.n" + std::to_string(i), path});
  }
  Seen seen;
  ASSERT_TRUE(read_labels(phone.runners(), apps, seen.options("")));
  EXPECT_EQ(seen.labels.size(), apps.size());
  EXPECT_EQ(seen.icons.size(), apps.size());

  Seen stopped;
  auto options = stopped.options("");
  options.stopped = [&] { return !stopped.labels.empty(); };
  phone.lines.clear();
  ASSERT_TRUE(read_labels(phone.runners(), apps, options));
  EXPECT_EQ(stopped.labels.size(), LABEL_WAVE);  // the first wave's, then no more
}

TEST_F(AppLabels, RawBytesAndBase64GiveTheSameNamesAndIconsAndRawCostsLess) {
  phone.put("/data/app/a/base.apk", clock);
  phone.put("/data/app/b/base.apk", adaptive);
  std::vector<LabelRequest> apps{{"com.example.clock", "/data/app/a/base.apk"},
                                 {"com.example.adaptive", "/data/app/b/base.apk"}};
  Seen raw, text;
  ASSERT_TRUE(read_labels(phone.runners(Transfer::raw), apps, raw.options("de")));
  const auto raw_bytes = phone.printed;
  EXPECT_EQ(phone.lines_with("base64"), 0u);
  phone.printed = 0;
  ASSERT_TRUE(read_labels(phone.runners(Transfer::base64), apps, text.options("de")));
  EXPECT_EQ(raw.labels.size(), 2u);
  EXPECT_EQ(raw.icons.size(), 2u);
  EXPECT_EQ(text.labels, raw.labels);
  EXPECT_EQ(text.icons, raw.icons);
  EXPECT_LT(raw_bytes * 4, phone.printed * 3);
}

// Android 6's toybox has no base64 (AOSP's "Android's shell and utilities" notes): a phone read
// through the shell then gets no names this time, and none is remembered as missing.
TEST_F(AppLabels, APhoneMissingAToolGetsNoNameAndNothingIsCachedAsNameless) {
  TempDir cache;
  phone.put("/data/app/a/base.apk", clock);
  std::vector<LabelRequest> apps{{"com.example.clock", "/data/app/a/base.apk"}};
  phone.remove_tool("base64");
  Seen without;
  ASSERT_TRUE(read_labels(phone.runners(Transfer::base64), apps, without.options("", cache.path)));
  EXPECT_TRUE(without.labels.empty());
  EXPECT_TRUE(fs::is_empty(cache.path));
  // Read raw, the same phone names it.
  Seen raw;
  ASSERT_TRUE(read_labels(phone.runners(Transfer::raw), apps, raw.options("", cache.path)));
  EXPECT_EQ(raw.labels["com.example.clock"].name, "Alarm Clock");
}

// Raw ranges follow one another with no marker: a file gone between stat and dd shortens the
// line, which is then asked again range by range so that the others still arrive.
TEST_F(AppLabels, AFileGoneMidwayCostsOnlyItsOwnName) {
  TempDir cache;
  phone.put("/data/app/a/base.apk", clock);
  phone.put("/data/app/b/base.apk", adaptive);
  std::vector<LabelRequest> apps{{"com.example.clock", "/data/app/a/base.apk"},
                                 {"com.example.adaptive", "/data/app/b/base.apk"}};
  auto run = phone.runner();
  RunCommands vanishing = [&](std::span<const std::string> commands) {
    auto answers = run(commands);
    phone.files.erase("/data/app/a/base.apk");  // after the identities
    return answers;
  };
  Seen seen;
  ASSERT_TRUE(read_labels(PhoneRunners{vanishing, vanishing}, apps, seen.options("", cache.path)));
  EXPECT_EQ(seen.labels.size(), 1u);
  EXPECT_EQ(seen.labels["com.example.adaptive"].name, "Adaptive");
  EXPECT_GT(phone.lines_with("dd if=/data/app/b/base.apk"), 1u);  // shared a line, then alone
  // Both are remembered: the other ranges show the phone reads them, so the gone file was the
  // package's own matter (its next version has another time and is read again).
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.path), fs::directory_iterator()), 2);
}

// A copy of an APK whose resource table carries `pad` bytes more in a chunk of a type no reader
// knows (AOSP's ResTable::addInternal warns and goes on; so does ours), stored, as Android 11
// wants tables stored: a game's or a big app's 50 MB table.
fs::path padded_table(const fs::path& apk, std::size_t pad, const fs::path& to) {
  const std::string script = R"(
import struct, sys, zipfile
src, dst, pad = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst, 'w') as b:
    for info in a.infolist():
        data = a.read(info)
        if info.filename == 'resources.arsc':
            data = data + struct.pack('<HHI', 0, 8, 8 + pad) + bytes(pad)
            data = data[:4] + struct.pack('<I', len(data)) + data[8:]
            info.compress_type = zipfile.ZIP_STORED
        b.writestr(info, data)
)";
  const fs::path file = to.parent_path() / "pad_table.py";
  apk::testing::write_file(file, script);
  apk::testing::run("python3 '" + file.string() + "' '" + apk.string() + "' '" + to.string() + "' " +
                    std::to_string(pad));
  return to;
}

// A 50 MB table crosses raw in one piece; as Base64 it is more than one answer may carry, and
// costs its app the name alone.
TEST_F(AppLabels, AHugeResourceTableIsReadRawAndCostsOnlyItsOwnNameAsBase64) {
  TempDir cache;
  const fs::path big = padded_table(clock, 50'000'000, built.path / "big.apk");
  ASSERT_GT(fs::file_size(big), 50'000'000u);
  phone.put("/data/app/a/base.apk", big);
  phone.put("/data/app/b/base.apk", adaptive);
  std::vector<LabelRequest> apps{{"com.example.big", "/data/app/a/base.apk"},
                                 {"com.example.adaptive", "/data/app/b/base.apk"}};
  Seen raw;
  ASSERT_TRUE(read_labels(phone.runners(Transfer::raw), apps, raw.options("de")));
  EXPECT_EQ(raw.labels["com.example.big"].name, "Wecker");
  EXPECT_EQ(raw.labels["com.example.adaptive"].name, "Adaptive");
  Seen text;
  ASSERT_TRUE(read_labels(phone.runners(Transfer::base64), apps, text.options("de", cache.path)));
  // Its manifest still tells the version; the name needs the table.
  EXPECT_EQ(text.labels["com.example.big"], (Label{"", "4.2.0", ""}));
  EXPECT_EQ(text.labels["com.example.adaptive"].name, "Adaptive");
  // Too large is the package's own matter: remembered, not asked again.
  phone.lines.clear();
  ASSERT_TRUE(read_labels(phone.runners(Transfer::base64), apps, text.options("de", cache.path)));
  EXPECT_EQ(phone.lines.size(), 1u);
}

TEST_F(AppLabels, ARealApkBuiltByAndroidsToolsReadsByRanges) {
  const fs::path real = fs::path(VOXTREL_SOURCE_DIR) / ".fixtures/apks/appium-uiautomator2-server-v10.6.6.apk";
  ASSERT_TRUE(fs::exists(real)) << "scripts/setup fetches this APK with npm";
  phone.put("/data/app/r/base.apk", real);
  Seen seen;
  ASSERT_TRUE(read_labels(phone.runners(),
                          std::vector<LabelRequest>{{"io.appium.uiautomator2.server", "/data/app/r/base.apk"}},
                          seen.options("")));
  auto reference = apk::testing::badging(real);
  EXPECT_EQ(seen.labels["io.appium.uiautomator2.server"].name, reference.label);
  EXPECT_EQ(seen.labels["io.appium.uiautomator2.server"].version, reference.version);
  EXPECT_EQ(seen.icons["io.appium.uiautomator2.server"], reference_icon(real, ""));
  // A 17 MB package: only its tail, directory and the few entries cross, each within a
  // sixteenth of its own size.
  EXPECT_LT(phone.printed, fs::file_size(real) / 10);
}

// Says a zip entry inflates to `size` bytes, in its local header and in the directory.
void declare_size(Blob& zip, std::string_view name, std::uint32_t size) {
  for (std::size_t at = 0; at + 46 + name.size() <= zip.size(); ++at) {
    const std::uint32_t signature = u32(zip, at);
    const bool central = signature == 0x02014b50;
    if (!central && signature != 0x04034b50) continue;
    const std::size_t name_at = at + (central ? 46 : 30);
    if (std::string_view(reinterpret_cast<const char*>(&zip[name_at]), name.size()) != name) continue;
    apk::testing::put_u32(zip, at + (central ? 24 : 22), size);
  }
}

fs::path write_apk(const fs::path& path, const std::vector<apk::testing::ZipItem>& items) {
  const Blob zip = apk::testing::make_zip(items);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  return path;
}

// Packages made to cost without end, among ordinary ones: a name that is a theme attribute of a
// theme 32 styles deep, each style of a million items; an icon that comes to 300 files in as
// many densities through 7,800 aliased entries; resource tables that inflate to 80 MB (declared,
// and declared as 4 kB). Each costs only its own name and icon, is remembered as such, and the
// others are read as ever.
TEST_F(AppLabels, PackagesMadeToCostWithoutEndCostOnlyTheirOwnNames) {
  using apk::testing::XmlWriter;
  namespace vt = apk::value_type;
  constexpr std::uint32_t ATTR = 0x7f0e0001;
  auto manifest_with = [](std::vector<XmlWriter::Attr> application) {
    XmlWriter x({{"label", apk::xml::attr::LABEL}, {"icon", apk::xml::attr::ICON}, {"theme", apk::xml::attr::THEME}});
    x.start("manifest").start("application", application).end().end();
    return x.finish();
  };
  const fs::path deep =
      write_apk(built.path / "deep.apk",
                {{apk::MANIFEST_ENTRY.data(),
                  manifest_with({{"label", {vt::ATTRIBUTE, ATTR}},
                                 {"theme", {vt::REFERENCE, apk::testing::res_id(apk::testing::STYLE_TYPE, 0)}}})},
                 {apk::RESOURCES_ENTRY.data(),
                  apk::testing::theme_chain_table(apk::MAX_REFERENCE_DEPTH, 1'000'000, {{ATTR, {vt::STRING, 0}}})}});
  ASSERT_LT(fs::file_size(deep), 100'000u);

  constexpr std::uint16_t CONFIGS = 300;
  std::vector<apk::testing::ZipItem> many{
      {apk::MANIFEST_ENTRY.data(),
       manifest_with({{"label", {vt::STRING, 0}, "Many"},
                      {"icon", {vt::REFERENCE, apk::testing::res_id(apk::testing::DRAWABLE_TYPE, 0)}}})},
      {apk::RESOURCES_ENTRY.data(), apk::testing::many_candidates_table(CONFIGS, 25)}};
  for (int d = 100; d < 100 + CONFIGS; ++d)
    many.push_back({"res/c" + std::to_string(d) + ".png", apk::testing::blob("not a picture")});
  // Stored after them, so that they lie outside the tail and each file tried is fetched.
  many.push_back({"assets/pad", Blob(apk::TAIL_BYTES, 'p'), false});
  const fs::path candidates = write_apk(built.path / "many.apk", many);

  const Blob zeros(80'000'000, 0);
  const auto bomb_manifest = manifest_with({{"label", {vt::REFERENCE, 0x7f020000}}});
  const fs::path bomb = write_apk(built.path / "bomb.apk",
                                  {{apk::MANIFEST_ENTRY.data(), bomb_manifest}, {apk::RESOURCES_ENTRY.data(), zeros}});
  ASSERT_LT(fs::file_size(bomb), 200'000u);
  Blob lying = apk::testing::read_file(bomb);
  declare_size(lying, apk::RESOURCES_ENTRY, 4096);
  const fs::path liar = built.path / "liar.apk";
  std::ofstream(liar, std::ios::binary)
      .write(reinterpret_cast<const char*>(lying.data()), static_cast<std::streamsize>(lying.size()));

  const std::vector<std::pair<std::string, fs::path>> files{
      {"com.example.clock", clock}, {"com.example.deep", deep}, {"com.example.many", candidates},
      {"com.example.bomb", bomb},   {"com.example.liar", liar}, {"com.example.adaptive", adaptive}};
  std::vector<LabelRequest> apps;
  for (const auto& [package, file] : files) {
    const std::string path = "/data/app/" + package + "/base.apk";
    phone.put(path, file);
    apps.push_back({package, path});
  }
  TempDir cache;
  Seen seen;
  ASSERT_TRUE(read_labels(phone.runners(), apps, seen.options("de", cache.path)));
  EXPECT_EQ(seen.labels["com.example.clock"], (Label{"Wecker", "4.2.0", ""}));
  EXPECT_EQ(seen.labels["com.example.adaptive"].name, "Adaptive");
  EXPECT_EQ(seen.icons["com.example.clock"], reference_icon(clock, "de"));
  EXPECT_EQ(seen.icons["com.example.adaptive"], reference_icon(adaptive, "de"));
  EXPECT_EQ(seen.labels["com.example.many"].name, "Many");
  for (const char* nameless : {"com.example.deep", "com.example.bomb", "com.example.liar"})
    EXPECT_FALSE(seen.labels.contains(nameless)) << nameless << ": " << seen.labels[nameless].name;
  // None of the many files is a picture; the deep one has none; the bombs' manifests name no
  // icon, which shows the default one.
  EXPECT_FALSE(seen.icons.contains("com.example.many"));
  EXPECT_FALSE(seen.icons.contains("com.example.deep"));
  EXPECT_EQ(seen.icons["com.example.bomb"], apk::default_icon());
  EXPECT_EQ(seen.icons["com.example.liar"], apk::default_icon());
  // The identities, the tail, the manifest and table, then a round for each file tried.
  EXPECT_LE(phone.lines_with("/data/app/com.example.many/"), 3 + apk::MAX_ICON_CANDIDATES);
  // The tables are refused by the caps: one declared past it is never inflated, one that lies
  // about its size is given up where it passes the size it declared.
  for (const auto& [file, error] : {std::pair{bomb, "is too large"}, std::pair{liar, "inflates to more than"}}) {
    auto apk = apk::testing::Apk::open(apk::testing::read_file(file));
    ASSERT_TRUE(apk);
    auto table = apk->entry(apk::RESOURCES_ENTRY, apk::MAX_RESOURCES_BYTES);
    ASSERT_FALSE(table);
    EXPECT_NE(table.error().find(error), std::string::npos) << table.error();
  }

  // Every one was remembered: a second reading asks only the identities, and shows the same.
  phone.lines.clear();
  Seen again;
  ASSERT_TRUE(read_labels(phone.runners(), apps, again.options("de", cache.path)));
  EXPECT_EQ(phone.lines.size(), 1u);
  EXPECT_EQ(again.labels, seen.labels);
  EXPECT_EQ(again.icons, seen.icons);
}

// A phone on USB serves one operation at a time; one that waits makes the holder's reading
// give way, and goes on as soon as the phone is given back.
TEST(UsbTurns, ALaterOperationWaitsAndTheHolderSeesIt) {
  AdbPhone holder{.turn = take_usb_turn("adb:u:18d1:4ee7:T1"), .route = ServerPhone{"T1", std::nullopt}};
  EXPECT_FALSE(others_waiting(holder));
  std::promise<void> taken;
  auto got = taken.get_future();
  std::thread later([&] {
    auto turn = take_usb_turn("adb:u:18d1:4ee7:T1");
    taken.set_value();
  });
  while (!others_waiting(holder)) std::this_thread::yield();  // the later one is waiting now
  // Another phone is not held up by this one.
  { auto other = take_usb_turn("adb:u:18d1:4ee7:T2"); }
  EXPECT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  holder.turn.reset();
  got.wait();
  later.join();
  EXPECT_FALSE(others_waiting(holder));
  // Nothing of the server route waits: many operations share the server.
  AdbPhone on_server{.turn = nullptr, .route = ServerPhone{"S1", std::nullopt}};
  EXPECT_FALSE(others_waiting(on_server));
}

}  // namespace
}  // namespace voxtrel::android
