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

TEST(FileRanges, PiecesAskForExactlyTheirBytes) {
  struct Case {
    Piece piece;
    std::string text;
  } cases[] = {
      {{"/d/a.apk", {90, 10}, 100}, "echo -; tail -c 10 /d/a.apk | base64"},
      {{"/d/a.apk", {0, 100}, 100}, "echo -; tail -c 100 /d/a.apk | base64"},
      {{"/d/a.apk", {0, 30}, 100}, "echo -; tail -c +1 /d/a.apk | head -c 30 | base64"},
      {{"/d/a.apk", {40, 30}, 100}, "echo -; tail -c +41 /d/a.apk | head -c 30 | base64"},
      {{"/d/a.apk", {90, 11}, 100}, ""},  // past the end
      {{"/d/a.apk", {101, 1}, 100}, ""},
      {{"/d/a.apk", {0, 0}, 100}, ""},
      {{"/d/a b.apk", {0, 1}, 100}, ""},  // not a safe path
  };
  for (const auto& c : cases) EXPECT_EQ(piece_text(c.piece), c.text) << c.piece.path << " " << c.piece.range.offset;
}

TEST(FileRanges, PiecesShareLinesWithinTheLimits) {
  std::vector<Piece> pieces{{"/d/a.apk", {0, 3000}, 5000}, {"/d/b.apk", {0, 3000}, 5000}, {"/d/c d.apk", {0, 1}, 5000},
                            {"/d/e.apk", {0, 3000}, 5000}};
  auto all = piece_commands(pieces, 4096, 1 << 20);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].pieces, (std::vector<std::size_t>{0, 1, 3}));
  // Two pieces' output per line: three pieces take two lines.
  auto by_output = piece_commands(pieces, 4096, 2 * piece_output_bytes(pieces[0]));
  ASSERT_EQ(by_output.size(), 2u);
  EXPECT_EQ(by_output[1].pieces, std::vector<std::size_t>{3});
  // A line too short for two pieces takes one each.
  auto by_length = piece_commands(pieces, piece_text(pieces[0]).size() + 1, 1 << 20);
  EXPECT_EQ(by_length.size(), 3u);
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
  }

  void put(const std::string& phone_path, const fs::path& local, std::int64_t mtime = 1700000000) {
    files[phone_path] = local;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, local.c_str(), times, 0);
  }

  std::string run_line(const std::string& line) {
    std::string mapped, word;
    std::istringstream words(line);
    for (bool first = true; std::getline(words, word, ' '); first = false) {
      auto it = files.find(word);
      mapped += (first ? "" : " ") + (it != files.end() ? it->second.string() : word);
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
  ASSERT_TRUE(read_labels(phone.runner(), apps, seen.options("de_DE.UTF-8")));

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
  ASSERT_TRUE(read_labels(phone.runner(), std::vector<LabelRequest>{{"com.example.clock", "/data/app/a/base.apk"}},
                          seen.options("ja_JP.UTF-8")));
  EXPECT_EQ(seen.labels["com.example.clock"].name, "Alarm Clock");
}

TEST_F(AppLabels, ASecondReadingAsksOnlyAboutChangedPackageFiles) {
  TempDir cache;
  phone.put("/data/app/a/base.apk", clock);
  phone.put("/data/app/b/base.apk", adaptive);
  std::vector<LabelRequest> apps{{"com.example.clock", "/data/app/a/base.apk"}, {"com.example.adaptive", "/data/app/b/base.apk"}};
  Seen first;
  ASSERT_TRUE(read_labels(phone.runner(), apps, first.options("", cache.path)));

  phone.lines.clear();
  Seen second;
  ASSERT_TRUE(read_labels(phone.runner(), apps, second.options("", cache.path)));
  EXPECT_EQ(phone.lines.size(), 1u) << "only the identities: " << phone.lines.back();
  EXPECT_EQ(second.labels, first.labels);
  EXPECT_EQ(second.icons, first.icons);

  // An update changes the file's time: that app alone is read again.
  phone.put("/data/app/b/base.apk", adaptive, 1800000000);
  phone.lines.clear();
  Seen third;
  ASSERT_TRUE(read_labels(phone.runner(), apps, third.options("", cache.path)));
  EXPECT_GT(phone.lines.size(), 1u);
  EXPECT_EQ(phone.lines_with("/data/app/a/"), 1u);  // in the stat line only
  EXPECT_EQ(third.labels, first.labels);

  // Another language is another name: read again.
  phone.lines.clear();
  Seen german;
  ASSERT_TRUE(read_labels(phone.runner(), apps, german.options("de", cache.path)));
  EXPECT_EQ(german.labels["com.example.clock"].name, "Wecker");
}

TEST_F(AppLabels, AnUnreadablePackageIsRememberedButAnUnpluggedPhoneIsNot) {
  TempDir cache;
  phone.put("/data/app/a/base.apk", cut(clock, 300, "broken.apk"));
  std::vector<LabelRequest> apps{{"com.example.broken", "/data/app/a/base.apk"}};
  Seen seen;
  ASSERT_TRUE(read_labels(phone.runner(), apps, seen.options("", cache.path)));
  phone.lines.clear();
  ASSERT_TRUE(read_labels(phone.runner(), apps, seen.options("", cache.path)));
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
  auto result = read_labels(cut_off, good, seen.options("", other_cache.path));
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
  ASSERT_TRUE(read_labels(phone.runner(), apps, seen.options("")));
  EXPECT_EQ(seen.labels.size(), apps.size());
  EXPECT_EQ(seen.icons.size(), apps.size());

  Seen stopped;
  auto options = stopped.options("");
  options.stopped = [&] { return !stopped.labels.empty(); };
  phone.lines.clear();
  ASSERT_TRUE(read_labels(phone.runner(), apps, options));
  EXPECT_EQ(stopped.labels.size(), LABEL_WAVE);  // the first wave's, then no more
}

TEST_F(AppLabels, ARealApkBuiltByAndroidsToolsReadsByRanges) {
  const fs::path real = fs::path(VOXTREL_SOURCE_DIR) / ".fixtures/apks/appium-uiautomator2-server-v10.6.6.apk";
  ASSERT_TRUE(fs::exists(real)) << "scripts/setup fetches this APK with npm";
  phone.put("/data/app/r/base.apk", real);
  Seen seen;
  ASSERT_TRUE(read_labels(phone.runner(), std::vector<LabelRequest>{{"io.appium.uiautomator2.server", "/data/app/r/base.apk"}},
                          seen.options("")));
  auto reference = apk::testing::badging(real);
  EXPECT_EQ(seen.labels["io.appium.uiautomator2.server"].name, reference.label);
  EXPECT_EQ(seen.labels["io.appium.uiautomator2.server"].version, reference.version);
  EXPECT_EQ(seen.icons["io.appium.uiautomator2.server"], reference_icon(real, ""));
  // A 17 MB package: only its tail, directory and the few entries are transferred (as Base64).
  EXPECT_LT(phone.printed, fs::file_size(real) / 10);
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
