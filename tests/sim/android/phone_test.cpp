// The scripted phone's shell: what each command prints, and the scenario that drives it.
#include "sim/android/commands.hpp"
#include "sim/android/phone.hpp"
#include "sim/android/scenario.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace voxtrel::sim::android {
namespace {

using nlohmann::json;

PhoneState scenario(const char* text) {
  auto state = load_scenario(json::parse(text));
  EXPECT_TRUE(state.has_value()) << (state ? "" : state.error());
  return state ? *state : PhoneState{};
}

const char* small_phone = R"({
  "props": {"ro.product.model": "QX-1", "ro.build.version.release": null},
  "packages": [
    {"name": "com.a.one", "path": "/data/app/~~x==/com.a.one-y==/base.apk", "app": 10, "data": 20, "cache": 30, "file_size": 7},
    {"name": "com.b.two", "path": "/data/app/~~p==/com.b.two-q==/base.apk", "app": 11, "in_diskstats": false,
     "splits": [{"name": "config.de", "size": 5}, {"name": "config.arm64_v8a", "size": 6}]},
    {"name": "com.c.sys", "path": "/system/app/Sys/Sys.apk", "app": 12, "system": true},
    {"name": "com.d.kept", "uninstall_failure": "Failure [DELETE_FAILED_OWNER_BLOCKED]"}
  ],
  "files": {"/sdcard/a b.txt": 99}
})";

std::string text(const Output& output, Output::Stream stream) {
  std::string all;
  for (const auto& chunk : output.chunks)
    if (chunk.stream == stream) all += chunk.text;
  return all;
}

TEST(Phone, CommandsPrintWhatThePhonePrints) {
  struct Case {
    const char* line;
    const char* out;
    const char* err;
    int exit_code;
  };
  const Case cases[] = {
      {"getprop ro.product.model; getprop ro.build.version.release; getprop ro.product.name", "QX-1\n\naster7\n", "", 0},
      {"pm list packages -3", "package:com.a.one\npackage:com.b.two\npackage:com.d.kept\n", "", 0},
      {"pm list packages -f -3 com.b", "package:/data/app/~~p==/com.b.two-q==/base.apk=com.b.two\n", "", 0},
      {"pm list packages -s", "package:com.c.sys\n", "", 0},
      {"stat -c '%s %n' /data/app/~~x==/com.a.one-y==/base.apk /nope /data/app/~~x==/com.a.one-y==",
       "7 /data/app/~~x==/com.a.one-y==/base.apk\n3452 /data/app/~~x==/com.a.one-y==\n",
       "stat: '/nope': No such file or directory\n", 1},
      {"stat -c '%s %n' '/sdcard/a b.txt'", "99 /sdcard/a b.txt\n", "", 0},
      // The shell expands a pattern against the phone's files, sorted, within one folder; a
      // pattern that matches nothing, or a quoted one, reaches stat as written.
      {"stat -c '%s %n' /data/app/~~p==/com.b.two-q==/split_*.apk",
       "6 /data/app/~~p==/com.b.two-q==/split_config.arm64_v8a.apk\n5 /data/app/~~p==/com.b.two-q==/split_config.de.apk\n", "", 0},
      {"stat -c '%s %n' /data/app/~~x==/com.a.one-y==/split_*.apk", "",
       "stat: '/data/app/~~x==/com.a.one-y==/split_*.apk': No such file or directory\n", 1},
      {"stat -c '%s %n' '/data/app/~~p==/com.b.two-q==/split_*.apk'", "",
       "stat: '/data/app/~~p==/com.b.two-q==/split_*.apk': No such file or directory\n", 1},
      {"stat -c '%s %n' /data/app/*/base.apk", "",
       "stat: '/data/app/*/base.apk': No such file or directory\n", 1},
      {"pm uninstall com.d.kept", "Failure [DELETE_FAILED_OWNER_BLOCKED]\n", "", 1},
      {"pm uninstall com.c.sys", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", "", 1},
      {"pm uninstall com.zz.absent", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", "", 1},
      {"frobnicate --all", "", "/system/bin/sh: frobnicate: inaccessible or not found\n", 127},
      {"echo 'unterminated", "", "/system/bin/sh: syntax error: unterminated quoted string\n", 1},
  };
  for (const Case& c : cases) {
    PhoneState state = scenario(small_phone);
    const Output output = run_command_line(state, c.line);
    EXPECT_EQ(text(output, Output::Stream::out), c.out) << c.line;
    EXPECT_EQ(text(output, Output::Stream::err), c.err) << c.line;
    EXPECT_EQ(output.exit_code, c.exit_code) << c.line;
  }
}

TEST(Phone, UninstalledAppsLeaveTheListAndTheStatistics) {
  PhoneState state = scenario(small_phone);
  const Output removed = run_command_line(state, "pm uninstall com.a.one");
  EXPECT_EQ(text(removed, Output::Stream::out), "Success\n");
  EXPECT_EQ(text(run_command_line(state, "pm list packages -3"), Output::Stream::out),
            "package:com.b.two\npackage:com.d.kept\n");
  EXPECT_EQ(diskstats_report(state).find("com.a.one"), std::string::npos);
}

TEST(Phone, DiskStatisticsListEveryCountedAppInParallelLists) {
  const PhoneState state = scenario(small_phone);
  const std::string report = diskstats_report(state);
  EXPECT_NE(report.find("Data-Free: 44567348K / 112589084K total = 39% free\n"), std::string::npos);
  EXPECT_NE(report.find("App Size: 12582934\n"), std::string::npos) << "10 + 12 + the default 12582912; 11 left out";
  // In the order of the names' hash codes (an ArrayMap's); the data holds the cache.
  const std::string tail = report.substr(report.find("Package Names:"));
  EXPECT_EQ(tail,
            "Package Names: [\"com.d.kept\",\"com.a.one\",\"com.c.sys\"]\n"
            "App Sizes: [12582912,10,12]\n"
            "App Data Sizes: [0,50,0]\n"
            "Cache Sizes: [0,30,0]\n");
}

TEST(Phone, FailureSwitchesBreakTheirCommand) {
  PhoneState failing = scenario(R"({"failures": {"diskstats": "fail", "stat": "empty"}})");
  const Output diskstats = run_command_line(failing, "dumpsys diskstats");
  EXPECT_EQ(text(diskstats, Output::Stream::out), "");
  EXPECT_EQ(text(diskstats, Output::Stream::err), "Can't find service: diskstats\n");
  const std::string apk = failing.packages.at(0).path;
  EXPECT_TRUE(run_command_line(failing, "stat -c '%s %n' " + apk).chunks.empty());

  PhoneState truncated = scenario(R"({"failures": {"diskstats": "truncated"}})");
  const std::string cut = text(run_command_line(truncated, "dumpsys diskstats"), Output::Stream::out);
  EXPECT_NE(cut.find("Package Names: [\""), std::string::npos);
  EXPECT_EQ(cut.find("App Sizes: ["), std::string::npos);
  EXPECT_NE(cut.back(), '\n');
}

TEST(Phone, GeneratedPhonesAreLargeRealisticAndRepeatable) {
  const char* spec = R"({"generate": {"count": 3000, "seed": 5, "system": 20}})";
  PhoneState state = scenario(spec);
  ASSERT_EQ(state.packages.size(), 3020u);
  EXPECT_EQ(state.packages, scenario(spec).packages) << "same seed, same phone";
  std::size_t missing = 0;
  std::string stat_line = "stat -c '%s %n'";
  for (const Package& p : state.packages) {
    if (p.system) continue;
    EXPECT_TRUE(p.path.starts_with("/data/app/~~") && p.path.ends_with("==/base.apk")) << p.path;
    EXPECT_NE(p.path.find("==/" + p.name + "-"), std::string::npos) << p.path;
    missing += !p.in_diskstats;
    stat_line += " " + p.path;
  }
  EXPECT_GT(missing, 50u);
  EXPECT_LT(missing, 300u);
  // A command line of well over 100 KB, one line back per path.
  ASSERT_GT(stat_line.size(), 100'000u);
  const Output output = run_command_line(state, stat_line);
  const std::string out = text(output, Output::Stream::out);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3000);
  EXPECT_EQ(output.exit_code, 0);
}

TEST(Phone, ScenariosWithMistakesAreRefused) {
  for (const char* bad : {R"({"packges": []})", R"({"packages": [{"app": 1}]})",
                          R"({"packages": [{"name": "a", "app": -5}]})", R"({"packages": [{"name": "a"}, {"name": "a"}]})",
                          R"({"failures": {"diskstats": "sometimes"}})", R"({"generate": {"count": 10, "sed": 1}})",
                          R"({"props": {"ro.x": 5}})", R"([1, 2])", R"({"latency_ms": {"pm": -1}})",
                          R"({"latency_ms": [1]})", R"({"unplug": {"pm": "after"}})", R"({"garbage": "getprop"})"}) {
    EXPECT_FALSE(load_scenario(json::parse(bad)).has_value()) << bad;
  }
}

// The longest key that begins the command line applies; an unplug happens once.
TEST(Phone, MisbehaviourFollowsTheLongestFittingStartAndUnplugsOnce) {
  Phone phone(scenario(R"({
    "latency_ms": {"pm": 10, "pm uninstall": 1500},
    "unplug": {"pm list packages": 300, "pm uninstall com.a": "before"},
    "garbage": ["getprop ro.product.model"]
  })"));
  using std::chrono::milliseconds;
  EXPECT_EQ(phone.misbehaviour("pm uninstall com.b"), (Misbehaviour{milliseconds(1500), std::nullopt, false}));
  EXPECT_EQ(phone.misbehaviour("pm uninstall com.a.one"), (Misbehaviour{milliseconds(1500), Unplug{true, 0}, false}));
  EXPECT_EQ(phone.misbehaviour("pm uninstall com.a.one"), (Misbehaviour{milliseconds(1500), std::nullopt, false}));
  EXPECT_EQ(phone.misbehaviour("pm list packages -3 -f"), (Misbehaviour{milliseconds(10), Unplug{false, 300}, false}));
  EXPECT_EQ(phone.misbehaviour("getprop ro.product.model; getprop x"), (Misbehaviour{milliseconds(0), std::nullopt, true}));
  EXPECT_EQ(phone.misbehaviour("echo pm"), Misbehaviour{});
}

}  // namespace
}  // namespace voxtrel::sim::android
