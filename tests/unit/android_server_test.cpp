// The server route against a scripted server: what a real ADB server would not say, and the
// order and number of requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <mutex>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/server/server.hpp"
#include "fake_adb_server.hpp"

namespace voxtrel::android {
namespace {

constexpr auto packet = test_support::shell_v2_packet;

using test_support::FakeAdbConnection;
using test_support::FakeAdbServer;

// The fake answers at once; its limits are long enough for a loaded machine. Tests of a silence
// use `impatient`, whose limits they wait out.
AdbServer at(const FakeAdbServer& fake) {
  return AdbServer{{"127.0.0.1", fake.port()}, Millis(30000), Millis(30000), Millis(30000)};
}

AdbServer impatient(const FakeAdbServer& fake) {
  return AdbServer{{"127.0.0.1", fake.port()}, Millis(30000), Millis(300), Millis(300)};
}

// A phone behind the server: answers the feature question and shell requests from a table,
// and records every request it reads.
struct ScriptedPhone {
  std::string features = "cmd,shell_v2,stat_v2";
  std::map<std::string, std::string> outputs;
  std::mutex mutex;
  std::vector<std::string> requests;

  FakeAdbServer::Script script() {
    return [this](FakeAdbConnection& c) {
      for (;;) {
        std::string r = c.request();
        if (r.empty()) return;
        {
          std::lock_guard lock(mutex);
          requests.push_back(r);
        }
        if (r.starts_with("host:transport:")) {
          c.okay();
        } else if (r == "host:features") {
          c.okay();
          c.data(features);
          return;
        } else if (r == "host:devices") {
          c.okay();
          c.data(outputs["devices"]);
          return;
        } else {
          auto colon = r.find(':');
          std::string command = r.substr(colon + 1);
          c.okay();
          std::string out = outputs.contains(command) ? outputs[command] : "";
          c.send(r.starts_with("shell,v2,") ? packet(1, out) + packet(3, "\x00") : out);
          return;
        }
      }
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
};

TEST(AndroidServer, ReportsTheServersFailureText) {
  FakeAdbServer fake({[](FakeAdbConnection& c) {
    c.request();
    c.fail("device 'X' not found");
  }});
  EXPECT_EQ(server_devices(at(fake)).error(), "ADB request failed - device 'X' not found");
}

TEST(AndroidServer, GivesUpOnASilentOrVanishingServerWithClearText) {
  FakeAdbServer silent({[](FakeAdbConnection& c) { c.stall(); }});
  EXPECT_EQ(server_devices(impatient(silent)).error(), "the ADB server did not answer within 300 ms");

  FakeAdbServer closing({[](FakeAdbConnection& c) {
    c.request();
    c.send("OK");
  }});
  EXPECT_EQ(server_devices(at(closing)).error(), "the ADB server closed the connection before answering");

  FakeAdbServer garbage({[](FakeAdbConnection& c) {
    c.request();
    c.send("HUH?");
  }});
  EXPECT_EQ(server_devices(at(garbage)).error(), "the ADB server sent an unknown status");

  FakeAdbServer bad_length({[](FakeAdbConnection& c) {
    c.request();
    c.send("OKAYzz12");
  }});
  EXPECT_EQ(server_devices(at(bad_length)).error(), "the ADB server sent a malformed length");

  FakeAdbServer mute_phone({}, [](FakeAdbConnection& c) {
    std::string r = c.request();
    if (r == "host:features") return;
    c.okay();
    if (r.starts_with("host:transport:")) c.request(), c.okay();
    c.stall();
  });
  ServerPhone phone{"X", false};
  EXPECT_EQ(server_shell(phone, "pm list packages -3 -f", impatient(mute_phone)).error(),
            "the phone's command printed nothing for 300 ms");
}

TEST(AndroidServer, RefusesAServerWithNoServerListening) {
  std::uint16_t port;
  {
    FakeAdbServer gone({});
    port = gone.port();
  }
  EXPECT_FALSE(server_reachable(AdbServer{{"127.0.0.1", port}}));
  EXPECT_EQ(server_devices(AdbServer{{"127.0.0.1", port}}).error(), "Connection refused");
}

TEST(AndroidServer, AsksForFeaturesOnceForThreeCommands) {
  ::setenv("TERM", "xterm-256color", 1);
  ScriptedPhone phone;
  phone.outputs["echo 1"] = "one\n";
  FakeAdbServer fake({}, phone.script());
  auto opened = open("adb:s:R58M", at(fake));
  ASSERT_TRUE(opened);
  EXPECT_EQ(shell(*opened, "echo 1"), "one\n");
  EXPECT_EQ(shell(*opened, "echo 2"), "");
  EXPECT_EQ(shell(*opened, "echo 1"), "one\n");
  EXPECT_EQ(phone.seen(), (std::vector<std::string>{
                              "host:transport:R58M", "host:features",
                              "host:transport:R58M", "shell,v2,TERM=xterm-256color,raw:echo 1",
                              "host:transport:R58M", "shell,v2,TERM=xterm-256color,raw:echo 2",
                              "host:transport:R58M", "shell,v2,TERM=xterm-256color,raw:echo 1",
                          }));
  ::unsetenv("TERM");
  EXPECT_EQ(shell_request("ls", true), "shell,v2,raw:ls");
}

TEST(AndroidServer, AsksAgainAfterAFailedFeatureQuestionAndUsesThePlainShellMeanwhile) {
  int feature_questions = 0;
  std::vector<std::string> shells;
  std::mutex mutex;
  FakeAdbServer fake({}, [&](FakeAdbConnection& c) {
    c.request();  // host:transport:
    c.okay();
    std::string r = c.request();
    std::lock_guard lock(mutex);
    if (r == "host:features") {
      if (++feature_questions == 1) return c.fail("device offline (protocol fault)");
      c.okay();
      return c.data("cmd");
    }
    shells.push_back(r);
    c.okay();
    c.send("line\r\n\xFF");
  });
  auto opened = open("adb:s:S", at(fake));
  EXPECT_EQ(shell(*opened, "a"), "line\r\n\uFFFD");
  EXPECT_EQ(shell(*opened, "b"), "line\r\n\uFFFD");
  EXPECT_EQ(shell(*opened, "c"), "line\r\n\uFFFD");
  EXPECT_EQ(feature_questions, 2);
  EXPECT_EQ(shells, (std::vector<std::string>{"shell:a", "shell:b", "shell:c"}));
}

TEST(AndroidServer, ListsPhonesByStateAndSendsNothingToUnauthorizedOnes) {
  ScriptedPhone phone;
  phone.outputs["devices"] = "A\tunauthorized\nB\toffline\nC\tdevice\nD\tauthorizing\n";
  phone.outputs[std::string(PROPERTY_QUERY)] = "\nPixel 8\n14\n";
  FakeAdbServer fake({[](FakeAdbConnection&) {}}, phone.script());  // the first is the route probe
  auto devices = list_devices(at(fake));
  ASSERT_TRUE(devices) << devices.error();
  const std::string unlock(UNLOCK_TEXT);
  EXPECT_EQ(unlock.size(), 60u);
  EXPECT_EQ(*devices, (std::vector<phones::Device>{
                          {"adb:s:A", "Android phone", "Android", "android", unlock},
                          {"adb:s:C", "Pixel 8", "Android 14", "android", std::nullopt},
                          {"adb:s:D", "Android phone", "Android", "android", unlock},
                      }));
  for (const auto& r : phone.seen()) EXPECT_EQ(r.find("transport:A"), std::string::npos) << r;
}

TEST(AndroidServer, ListsAppsWithTwoCommandsWhenTheStatisticsCoverEveryPackage) {
  ScriptedPhone phone;
  phone.outputs["pm list packages -3 -f --user 0"] = "package:/data/app/m.apk=com.example.music\npackage:/data/app/z.apk=com.zed\n";
  phone.outputs["dumpsys diskstats"] =
      "Package Names: [\"com.zed\",\"com.example.music\"]\nApp Sizes: [5,7]\nApp Data Sizes: [1,2]\nCache Sizes: [1,1]\n";
  phone.outputs["am get-current-user"] = "0\n";
  FakeAdbServer fake({}, phone.script());
  auto apps = list_apps(at(fake), "adb:s:P");
  ASSERT_TRUE(apps) << apps.error();
  // The statistics' cache list gives each app its cache.
  EXPECT_EQ(*apps, (std::vector<phones::App>{{"com.example.music", "Example Music", "", 7, 2, false, {}, 1},
                                             {"com.zed", "Zed", "", 5, 1, false, {}, 1}}));
  int shells = 0;
  for (const auto& r : phone.seen()) shells += r.starts_with("shell");
  EXPECT_EQ(shells, 4);
}

// A phone switched to another user: that user's list, asked again, and no data from statistics
// that measure the owner's copies.
TEST(AndroidServer, ListsTheAppsOfTheUserThePhoneIsSwitchedTo) {
  ScriptedPhone phone;
  phone.outputs["pm list packages -3 -f --user 0"] = "package:/data/app/o.apk=com.owner\n";
  phone.outputs["pm list packages -3 -f --user 11"] = "package:/data/app/k.apk=com.kid\n";
  phone.outputs["dumpsys diskstats"] = "Package Names: [com.kid,com.owner]\nApp Sizes: [5,7]\nApp Data Sizes: [1,2]\n";
  phone.outputs["am get-current-user"] = "11\n";
  FakeAdbServer fake({}, phone.script());
  auto apps = list_apps(at(fake), "adb:s:P");
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_EQ(*apps, (std::vector<phones::App>{{"com.kid", "Kid", "", 5, std::nullopt}}));
}

TEST(AndroidServer, AsksStatOnlyForSafePathsMissingFromTheStatistics) {
  ScriptedPhone phone;
  phone.outputs["pm list packages -3 -f --user 0"] =
      "package:/data/app/~~a==/com.new-1==/base.apk=com.new\npackage:/data/app/x y.apk=com.spaced\n"
      "package:/data/app/k.apk=com.known\n";
  phone.outputs["dumpsys diskstats"] = "Package Names: [com.known]\nApp Sizes: [9]\nApp Data Sizes: [0]\n";
  // The phone's shell expands the splits' pattern; nothing of the phone's goes into the line.
  phone.outputs["stat -c '%s %n' /data/app/~~a==/com.new-1==/base.apk /data/app/~~a==/com.new-1==/split_*.apk"] =
      "4321 /data/app/~~a==/com.new-1==/base.apk\n1000 /data/app/~~a==/com.new-1==/split_config.xxhdpi.apk\n";
  FakeAdbServer fake({}, phone.script());
  auto apps = list_apps(at(fake), "adb:s:P");
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_EQ(*apps, (std::vector<phones::App>{{"com.known", "Known", "", 9, 0},
                                             {"com.new", "New", "", 5321, std::nullopt},
                                             {"com.spaced", "Spaced", "", 0, std::nullopt}}));
}

TEST(AndroidServer, UninstallsOnlyWhenThePackageManagerSaysSuccess) {
  ScriptedPhone phone;
  phone.outputs["am get-current-user"] = "0\n";
  phone.outputs["pm uninstall --user 0 com.ok"] = "\n  Success\n";
  phone.outputs["pm uninstall --user 0 com.warned"] = "WARNING: linker: libdvm.so has text relocations.\nSuccess\n";
  phone.outputs["pm uninstall --user 0 com.busy"] = "Failure [DELETE_FAILED_INTERNAL_ERROR]\n";
  phone.outputs["pm uninstall --user 0 com.odd"] = "Successfully? no\n";
  phone.outputs["pm list packages --user 0 com.odd"] = "package:com.odd\n";
  FakeAdbServer fake({}, phone.script());
  EXPECT_TRUE(uninstall(at(fake), "adb:s:P", "com.ok"));
  EXPECT_TRUE(uninstall(at(fake), "adb:s:P", "com.warned"));
  EXPECT_EQ(uninstall(at(fake), "adb:s:P", "com.busy").error(),
            "The phone could not remove the app: restart the phone, then try again (Failure [DELETE_FAILED_INTERNAL_ERROR])");
  // Unclear answers are settled by the package list of that user.
  EXPECT_EQ(uninstall(at(fake), "adb:s:P", "com.odd").error(), "Successfully? no");
  EXPECT_TRUE(uninstall(at(fake), "adb:s:P", "com.silent"));
  auto before = phone.seen().size();
  EXPECT_EQ(uninstall(at(fake), "adb:s:P", "com.a;reboot").error(), "bad package name");
  EXPECT_EQ(uninstall(at(fake), "adb:s:P", "").error(), "bad package name");
  EXPECT_EQ(phone.seen().size(), before);
  EXPECT_EQ(uninstall(at(fake), "not-android", "com.ok").error(), "not an Android id");
}

// A phone behind the server whose shell answers come from `answer` (the request text after the
// shell prefix in, the bytes to send out; nullopt keeps the phone silent until the client
// leaves). Every shell request is recorded.
struct PhoneScript {
  std::function<std::optional<std::string>(const std::string&)> answer;
  std::mutex mutex;
  std::vector<std::string> commands;

  FakeAdbServer::Script script() {
    return [this](FakeAdbConnection& c) {
      std::string r = c.request();
      if (r == "host:devices") return c.okay(), c.data("P\tdevice\n");
      if (!r.starts_with("host:transport:")) return;
      c.okay();
      r = c.request();
      if (r == "host:features") return c.okay(), c.data("shell_v2");
      std::string command = r.substr(r.find(':') + 1);
      {
        std::lock_guard lock(mutex);
        commands.push_back(command);
      }
      c.okay();
      auto out = answer(command);
      if (!out) return c.stall();
      c.send(*out);
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return commands;
  }
};

std::string finished(std::string_view out) { return packet(1, out) + packet(3, std::string(1, '\0')); }

// Without its exit status a command was cut off (the phone went away): nothing it printed so
// far passes for the whole answer.
TEST(AndroidServer, ACommandCutOffBeforeItsExitStatusIsAnErrorNotAShortAnswer) {
  PhoneScript phone;
  phone.answer = [](const std::string& command) -> std::optional<std::string> {
    if (command == "pm list packages -3 -f --user 0") return packet(1, "package:/data/app/a.apk=com.a\npackage:/data/app/b.a");
    return finished("");
  };
  FakeAdbServer fake({}, phone.script());
  EXPECT_EQ(list_apps(at(fake), "adb:s:P").error(), "the connection to the phone ended before its command finished");
  ServerPhone p{"P", true};
  EXPECT_EQ(server_shell(p, "true", at(fake)), "");
}

// The phone list's question gets a few seconds for all of it: a phone that does not answer in
// time is listed with what is known, and a late answer is not waited for.
TEST(AndroidServer, APhoneThatDoesNotDescribeItselfInTimeIsListedWithWhatIsKnown) {
  PhoneScript phone;
  phone.answer = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  FakeAdbServer fake({[](FakeAdbConnection&) {}}, phone.script());  // the first is the route probe
  AdbServer server = at(fake);
  server.quick_limit = Millis(300);
  auto devices = list_devices(server);
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_EQ(*devices, (std::vector<phones::Device>{{"adb:s:P", "Android phone", "Android", "android", std::nullopt}}));
  EXPECT_EQ(phone.seen(), (std::vector<std::string>{std::string(PROPERTY_QUERY)}));
}

// An uninstall may work for minutes without a word, and its answer can still be lost. The
// phone is then asked whether the package is still there, and the answer is the truth.
TEST(AndroidServer, AnUninstallWhoseAnswerIsLostAsksThePhoneWhetherTheAppIsGone) {
  struct Case {
    const char* label;
    std::optional<std::string> uninstall;  // what `pm uninstall` sends back; nullopt: nothing ever
    std::optional<std::string> check;      // what `pm list packages NAME` sends back
    voxtrel::Result<void> expected;
    bool checked;
  };
  const std::string silent = "the phone's command printed nothing for 300 ms";
  const Case cases[] = {
      {"slow but within the uninstall's own limit", finished("Success\n"), std::nullopt, {}, false},
      {"silent past the limit, and gone", std::nullopt, finished(""), {}, true},
      {"silent past the limit, only longer names left", std::nullopt,
       finished("package:com.zest.app.extra\npackage:org.com.zest.app\n"), {}, true},
      {"silent past the limit, still installed", std::nullopt, finished("package:com.zest.app\n"),
       std::unexpected(silent), true},
      {"silent past the limit, the check unreadable", std::nullopt, finished("Error: no package service\n"),
       std::unexpected(silent), true},
      {"silent past the limit, the check silent too", std::nullopt, std::nullopt, std::unexpected(silent), true},
      {"cut off, and gone", packet(1, "Succ"), finished(""), {}, true},
      {"cut off, still installed", packet(1, "Succ"), finished("package:com.zest.app\n"),
       std::unexpected("the connection to the phone ended before its command finished"), true},
      {"a failure the package manager reports is not checked", finished("Failure [DELETE_FAILED_OWNER_BLOCKED]\n"),
       finished(""),
       std::unexpected("The phone's owner or its administrator has blocked removing this app (Failure [DELETE_FAILED_OWNER_BLOCKED])"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PhoneScript phone;
    phone.answer = [&c](const std::string& command) -> std::optional<std::string> {
      if (command == "am get-current-user") return finished("10\n");  // the phone is switched to user 10
      if (command == "pm uninstall --user 10 com.zest.app") {
        // The slow case answers after the listing's limit, within the uninstall's.
        if (c.uninstall && !c.checked) std::this_thread::sleep_for(Millis(500));
        return c.uninstall;
      }
      return c.check;
    };
    FakeAdbServer fake({}, phone.script());
    // Short limits only where the case waits them out: a phone that never answers, and the
    // listing's limit that the slow uninstall outlasts.
    AdbServer server = at(fake);
    server.long_task_quiet_limit = c.uninstall ? Millis(30000) : Millis(300);
    server.shell_quiet_limit = c.check && c.checked ? Millis(30000) : Millis(300);
    EXPECT_EQ(uninstall(server, "adb:s:P", "com.zest.app"), c.expected);
    // Only that user's copy is removed, and only that user's list is asked after.
    std::vector<std::string> asked{"am get-current-user", "pm uninstall --user 10 com.zest.app"};
    if (c.checked) asked.push_back("pm list packages --user 10 com.zest.app");
    EXPECT_EQ(phone.seen(), asked);
  }
}

// Requests that wait for one another, so a test can see what was asked side by side: each
// `meet` returns once `count` callers have arrived. The bound only keeps a broken client from
// hanging the run; a meeting that ran out is recorded and fails the test.
struct Meeting {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int missed = 0;

  void arrive() {
    std::lock_guard lock(mutex);
    ++arrived;
    changed.notify_all();
  }
  void wait(int count) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= count; })) ++missed;
  }
  void meet(int count) {
    arrive();
    wait(count);
  }
};

// The features question runs alongside the commands: it is answered only once both commands'
// connections are at the server, and the commands are answered only once both have arrived.
TEST(AndroidServer, RunsCommandsSideBySideWithTheFeaturesQuestionAlongside) {
  Meeting transports, shells;
  std::mutex mutex;
  std::vector<std::string> asked;
  FakeAdbServer fake({}, [&](FakeAdbConnection& c) {
    if (!c.request().starts_with("host:transport:")) return;
    transports.arrive();
    c.okay();
    std::string r = c.request();
    {
      std::lock_guard lock(mutex);
      asked.push_back(r);
    }
    if (r == "host:features") {
      transports.wait(3);  // its own and the two commands'
      return c.okay(), c.data("shell_v2,cmd");
    }
    c.okay();  // the phone has opened the stream
    shells.meet(2);
    c.send(finished(r.substr(r.find(':') + 1) + " done\n"));
  });
  ServerPhone phone{"P", std::nullopt};
  const std::vector<std::string> commands{"pm list packages -3 -f", "dumpsys diskstats"};
  auto answers = server_shell_all(phone, commands, at(fake), CommandTimes{Millis(30000)});
  EXPECT_EQ(answers,
            (std::vector<voxtrel::Result<std::string>>{"pm list packages -3 -f done\n", "dumpsys diskstats done\n"}));
  EXPECT_EQ(transports.missed + shells.missed, 0);
  EXPECT_EQ(phone.shell_v2, true);
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"host:features", shell_request("dumpsys diskstats", true),
                                             shell_request("pm list packages -3 -f", true)}));
}

TEST(AndroidServer, RunsAtMostEightCommandsAtOnceAndAnswersInOrder) {
  Meeting eight;
  std::mutex mutex;
  int now = 0, most = 0;
  FakeAdbServer fake({}, [&](FakeAdbConnection& c) {
    if (!c.request().starts_with("host:transport:")) return;
    {
      std::lock_guard lock(mutex);
      most = std::max(most, ++now);
    }
    c.okay();
    std::string r = c.request();
    c.okay();
    eight.meet(8);  // the first eight are answered only once all eight are in
    {
      std::lock_guard lock(mutex);
      --now;
    }
    c.send(r.substr(r.find(':') + 1) + "\n");
  });
  ServerPhone phone{"P", false};
  std::vector<std::string> commands;
  std::vector<voxtrel::Result<std::string>> expected;
  for (int i = 0; i < 11; ++i) {
    commands.push_back("echo " + std::to_string(i));
    expected.emplace_back("echo " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(server_shell_all(phone, commands, at(fake), CommandTimes{Millis(30000)}), expected);
  EXPECT_EQ(eight.missed, 0);
  EXPECT_EQ(most, 8);
}

// The cap holds for the commands of one request together: of two that each print 600 bytes
// under a cap of 1000, one fails, whichever passes it, and the other keeps its answer.
TEST(AndroidServer, TheOutputCapHoldsAcrossTheCommandsOfOneRequest) {
  FakeAdbServer fake({}, [](FakeAdbConnection& c) {
    if (!c.request().starts_with("host:transport:")) return;
    c.okay();
    c.request();
    c.okay();
    c.send(std::string(600, 'x'));
  });
  AdbServer server = at(fake);
  server.output_cap = 1000;
  ServerPhone phone{"P", false};
  const std::vector<std::string> commands{"a", "b"};
  auto answers = server_shell_all(phone, commands, server, CommandTimes{Millis(30000)});
  const voxtrel::Result<std::string> full = std::string(600, 'x');
  const voxtrel::Result<std::string> capped = std::unexpected("the phone's command printed more than 1000 bytes");
  EXPECT_TRUE((answers == std::vector{full, capped}) || (answers == std::vector{capped, full}));
  // Alone, a command may print up to the cap.
  EXPECT_EQ(server_shell(phone, "c", server), std::string(600, 'x'));
}

// The listing asks for the package list, the statistics and the current user at once, and its
// answers, their order and its errors are what they were when it asked one after the other.
TEST(AndroidServer, ListsAppsAskingForPackagesAndStatisticsAtOnce) {
  struct Case {
    const char* label;
    std::optional<std::string> packages;   // nullopt: the phone goes away during the list
    std::optional<std::string> diskstats;  // nullopt: the same during the statistics
    voxtrel::Result<std::vector<phones::App>> expected;
  };
  const std::string list = "package:/data/app/z.apk=com.zed\npackage:/data/app/m.apk=com.example.music\n";
  const std::string stats =
      "Package Names: [\"com.zed\",\"com.example.music\"]\nApp Sizes: [5,7]\nApp Data Sizes: [1,2]\nCache Sizes: [1,1]\n";
  const std::vector<phones::App> both{{"com.example.music", "Example Music", "", 7, 2, false, {}, 1},
                                      {"com.zed", "Zed", "", 5, 1, false, {}, 1}};
  const Case cases[] = {
      {"both answer", list, stats, both},
      {"no statistics: the sizes come from stat, the data is not known", list, std::nullopt,
       std::vector<phones::App>{{"com.example.music", "Example Music", "", 70, std::nullopt},
                                {"com.zed", "Zed", "", 50, std::nullopt}}},
      {"no package list: its error", std::nullopt, stats, std::unexpected(CUT_OFF_TEXT)},
      {"neither: the package list's error", std::nullopt, std::nullopt, std::unexpected(CUT_OFF_TEXT)},
      {"no apps", "", stats, std::vector<phones::App>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Meeting first_two;
    PhoneScript phone;
    phone.answer = [&](const std::string& command) -> std::optional<std::string> {
      auto reply = [](const std::optional<std::string>& out) { return out ? finished(*out) : packet(1, "par"); };
      if (command == "pm list packages -3 -f --user 0") return first_two.meet(3), reply(c.packages);
      if (command == "dumpsys diskstats") return first_two.meet(3), reply(c.diskstats);
      if (command == "am get-current-user") return first_two.meet(3), finished("0\n");
      return finished("50 /data/app/z.apk\n70 /data/app/m.apk\n");
    };
    FakeAdbServer fake({}, phone.script());
    EXPECT_EQ(list_apps(at(fake), "adb:s:P"), c.expected);
    EXPECT_EQ(first_two.missed, 0);
    // Side by side, yet the phone is asked in the order it always was.
    auto seen = phone.seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 3),
              (std::vector<std::string>{"pm list packages -3 -f --user 0", "dumpsys diskstats", "am get-current-user"}));
  }
}

}  // namespace
}  // namespace voxtrel::android
