// The simulated phone's users, profiles and Android versions: what pm, am and dumpsys answer on
// each kind of phone, and the scenario fields that describe them.
#include "sim/android/commands.hpp"
#include "sim/android/scenario.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace voxtrel::sim::android {
namespace {

using nlohmann::json;

PhoneState scenario(const std::string& text) {
  auto state = load_scenario(json::parse(text));
  EXPECT_TRUE(state.has_value()) << text << ": " << (state ? "" : state.error());
  return state ? *state : PhoneState{};
}

std::string text(const Output& output, Output::Stream stream) {
  std::string all;
  for (const auto& chunk : output.chunks)
    if (chunk.stream == stream) all += chunk.text;
  return all;
}

std::string out(const Output& output) { return text(output, Output::Stream::out); }
std::string err(const Output& output) { return text(output, Output::Stream::err); }

const std::string galaxy = R"({"personality": "galaxy-s22-secure-folder"})";
const std::string android7 = R"({"personality": "android-7-warning"})";
const std::string parental = R"({"personality": "parental-controls-blocked"})";

// Two users and a third the shell may not reach, at a given API level.
std::string profiles(int sdk, bool with_closed) {
  return R"({"sdk": )" + std::to_string(sdk) + R"(,
    "users": [{"id": 0, "name": "Owner"}, {"id": 10, "name": "Work", "profile": true})" +
         (with_closed ? R"(, {"id": 150, "name": "Secure Folder", "closed": true})" : "") + R"(],
    "packages": [
      {"name": "com.a.owner", "path": "/data/app/a/base.apk"},
      {"name": "com.b.both", "path": "/data/app/b/base.apk", "users": [0, 10]},
      {"name": "com.c.work", "path": "/data/app/c/base.apk", "users": [10]},
      {"name": "com.d.sys", "path": "/system/app/D/D.apk", "system": true, "users": [0, 10]}
    ]})";
}

// The first lines of the exception a command that names a closed user ends with.
std::string security_exception(std::string_view command, int user) {
  return "\nException occurred while executing '" + std::string(command) +
         "':\njava.lang.SecurityException: Shell does not have permission to access user " + std::to_string(user) + "\n";
}

struct Case {
  std::string phone;
  std::string line;
  std::string out;
  std::string err;  // what stderr begins with ("" for nothing at all)
  int exit_code;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    PhoneState state = scenario(c.phone);
    const Output output = run_command_line(state, c.line);
    EXPECT_EQ(out(output), c.out) << c.line << " on " << c.phone;
    if (c.err.empty()) EXPECT_EQ(err(output), "") << c.line << " on " << c.phone;
    else EXPECT_TRUE(err(output).starts_with(c.err)) << c.line << " on " << c.phone << ":\n" << err(output);
    EXPECT_EQ(output.exit_code, c.exit_code) << c.line << " on " << c.phone;
  }
}

TEST(Users, ListPackagesPerVersionUserAndFlag) {
  const std::string owner_apps =
      "package:com.fernway.notes\npackage:org.kestrel.maps\npackage:com.glimmer.camera\npackage:io.nimbus.weather\n"
      "package:net.velvet.player\npackage:com.umber.guard\n";
  const std::string work_apps = "package:com.fernway.notes\npackage:com.glimmer.camera\npackage:com.harbor.mail\n";
  expect_cases({
      // Android 13 and later walk every user: one closed user fails the whole list.
      {galaxy, "pm list packages", "", security_exception("list", 150), 255},
      {galaxy, "pm list packages -3", "", security_exception("list", 150), 255},
      {galaxy, "pm list packages --user all -3", "", security_exception("list", 150), 255},
      {galaxy, "cmd package list packages -3", "", security_exception("list", 150), 255},
      {galaxy, "pm list packages -3 --user 0", owner_apps, "", 0},
      {galaxy, "pm list packages --user current -3", owner_apps, "", 0},
      {galaxy, "pm list packages --user cur -3", owner_apps, "", 0},
      {galaxy, "pm list packages -3 --user 10", work_apps, "", 0},
      {galaxy, "pm list packages --user 150", "", security_exception("list", 150), 255},
      {galaxy, "pm list packages --user 99", "", "", 0},
      // Every user is listed, the closed one too.
      {galaxy, "pm list users",
       "Users:\n\tUserInfo{0:Owner:c13} running\n\tUserInfo{10:Work profile:1030} running\n"
       "\tUserInfo{150:Secure Folder:10061030} running\n", "", 0},
      {galaxy, "pm list packages -s --user 10", "package:com.android.settings\n", "", 0},
      {galaxy, "pm list packages -f --user 0 velvet",
       "package:" + scenario(galaxy).packages[4].path + "=net.velvet.player\n", "", 0},
      // Every user's apps, each once, when no user is closed.
      {profiles(34, false), "pm list packages -3", "package:com.a.owner\npackage:com.b.both\npackage:com.c.work\n", "", 0},
      {profiles(34, false), "pm list packages", "package:com.a.owner\npackage:com.b.both\npackage:com.c.work\npackage:com.d.sys\n",
       "", 0},
      // Before Android 13: user 0 only, closed users or not; --user all is what any user has.
      {profiles(32, true), "pm list packages -3", "package:com.a.owner\npackage:com.b.both\n", "", 0},
      {profiles(30, true), "pm list packages -3 --user all",
       "package:com.a.owner\npackage:com.b.both\npackage:com.c.work\n", "", 0},
      {profiles(32, true), "pm list packages -3 --user 10", "package:com.b.both\npackage:com.c.work\n", "", 0},
      {profiles(32, true), "pm list packages --user 150", "", security_exception("list", 150), 255},
      {profiles(29, true), "cmd package list packages --user 150", "",
       "\nException occurred while executing:\njava.lang.SecurityException: Shell does not have permission to access user 150\n",
       255},
      // Android 7 and 8: pm.jar hands the list on and exits 0 whatever it answered.
      {profiles(26, true), "pm list packages --user 150", "", "\nException occurred while executing:\n", 0},
      {profiles(24, false), "pm list packages --user current -3", "package:com.a.owner\npackage:com.b.both\n", "", 0},
      // Android 6: pm.jar's own list takes a number only, and there is no cmd.
      {profiles(23, false), "pm list packages -3", "package:com.a.owner\npackage:com.b.both\n", "", 0},
      {profiles(23, false), "pm list packages --user 10 -3", "package:com.b.both\npackage:com.c.work\n", "", 0},
      {profiles(23, false), "pm list packages --user current", "",
       "Error: java.lang.NumberFormatException: Invalid int: \"current\"\n", 1},
      {profiles(23, false), "pm list packages -z", "", "Error: Unknown option: -z\n", 1},
      {profiles(23, false), "pm list packages -3f", "", "Error: java.lang.IllegalArgumentException: No argument expected", 1},
      {profiles(23, false), "cmd package list packages", "", "/system/bin/sh: cmd: inaccessible or not found\n", 127},
      // ShellCommand's options: whole words; "-3f" leaves "f" no option takes.
      {galaxy, "pm list packages -3f --user 0", "Error: java.lang.IllegalArgumentException: No argument expected after \"-3\"\n",
       "", 255},
      {galaxy, "pm list packages -z", "Error: Unknown option: -z\n", "", 255},
      {galaxy, "pm list packages --user someone", "Error: java.lang.IllegalArgumentException: Bad user number: someone\n", "",
       255},
      {galaxy, "pm list packages --user", "Error: java.lang.IllegalArgumentException: Argument expected after \"--user\"\n", "",
       255},
      {galaxy, "pm list things", "Error: unknown list type 'things'\n", "", 255},
      {galaxy, "pm frobnicate", "Unknown command: frobnicate\n", "", 255},
  });
}

// The whole exception, as the phones in the public transcripts print it.
TEST(Users, AClosedUserEndsTheListWithTheSecurityExceptionsTrace) {
  PhoneState state = scenario(galaxy);
  const Output output = run_command_line(state, "pm list packages -3");
  ASSERT_EQ(output.chunks.size(), 1u);
  EXPECT_EQ(err(output),
            "\nException occurred while executing 'list':\n"
            "java.lang.SecurityException: Shell does not have permission to access user 150\n"
            " com.android.server.am.ActivityManagerService.handleIncomingUser:14983 android.app.ActivityManager.handleIncomingUser:4805 "
            "com.android.server.pm.PackageManagerShellCommand.translateUserId:3517 \n"
            "\tat com.android.server.am.UserController.handleIncomingUser(UserController.java:2680)\n"
            "\tat com.android.server.am.ActivityManagerService.handleIncomingUser(ActivityManagerService.java:14983)\n"
            "\tat android.app.ActivityManager.handleIncomingUser(ActivityManager.java:4805)\n"
            "\tat com.android.server.pm.PackageManagerShellCommand.translateUserId(PackageManagerShellCommand.java:3517)\n"
            "\tat com.android.server.pm.PackageManagerShellCommand.runListPackages(PackageManagerShellCommand.java:969)\n"
            "\tat com.android.server.pm.PackageManagerShellCommand.runListPackages(PackageManagerShellCommand.java:865)\n"
            "\tat com.android.server.pm.PackageManagerShellCommand.runList(PackageManagerShellCommand.java:724)\n"
            "\tat com.android.server.pm.PackageManagerShellCommand.onCommand(PackageManagerShellCommand.java:226)\n"
            "\tat com.android.modules.utils.BasicShellCommandHandler.exec(BasicShellCommandHandler.java:97)\n"
            "\tat android.os.ShellCommand.exec(ShellCommand.java:38)\n"
            "\tat com.android.server.pm.PackageManagerService$IPackageManagerImpl.onShellCommand(PackageManagerService.java:7084)\n"
            "\tat android.os.Binder.shellCommand(Binder.java:1104)\n"
            "\tat android.os.Binder.onTransact(Binder.java:914)\n"
            "\tat android.content.pm.IPackageManager$Stub.onTransact(IPackageManager.java:4905)\n"
            "\tat com.android.server.pm.PackageManagerService$IPackageManagerImpl.onTransact(PackageManagerService.java:7068)\n"
            "\tat android.os.Binder.execTransactInternal(Binder.java:1380)\n"
            "\tat android.os.Binder.execTransact(Binder.java:1311)\n");
  EXPECT_EQ(output.exit_code, 255);
}

// Which users still have an app after a command, as `pm list packages --user N` shows it.
std::vector<int> holders(PhoneState& state, const std::string& name) {
  std::vector<int> users;
  for (const User& user : state.users) {
    if (user.closed) {
      const auto it = std::ranges::find(state.packages, name, &Package::name);
      if (it != state.packages.end() && it->installed_for(user.id)) users.push_back(user.id);
      continue;
    }
    const std::string listed = out(run_command_line(state, "pm list packages --user " + std::to_string(user.id) + " " + name));
    if (listed.find("package:" + name + "\n") != std::string::npos) users.push_back(user.id);
  }
  return users;
}

TEST(Users, UninstallForEveryUserOrForOne) {
  struct UninstallCase {
    std::string phone;
    std::string line;
    std::string out;
    std::string err;
    int exit_code;
    std::string package;
    std::vector<int> left;  // the users that still have it
  };
  const UninstallCase cases[] = {
      // Without --user the app leaves every user, a closed one too.
      {galaxy, "pm uninstall com.fernway.notes", "Success\n", "", 0, "com.fernway.notes", {}},
      {galaxy, "pm uninstall com.saffron.recipes", "Success\n", "", 0, "com.saffron.recipes", {}},
      // With --user only that user loses it.
      {galaxy, "pm uninstall --user 10 com.fernway.notes", "Success\n", "", 0, "com.fernway.notes", {0}},
      {galaxy, "pm uninstall --user 0 com.fernway.notes", "Success\n", "", 0, "com.fernway.notes", {10}},
      {galaxy, "pm uninstall --user current com.glimmer.camera", "Success\n", "", 0, "com.glimmer.camera", {10}},
      {galaxy, "pm uninstall -k --user 10 com.harbor.mail", "Success\n", "", 0, "com.harbor.mail", {}},
      {galaxy, "pm uninstall --user 10 org.kestrel.maps", "Failure [not installed for 10]\n", "", 1, "org.kestrel.maps", {0}},
      {galaxy, "pm uninstall --user 99 org.kestrel.maps", "Failure [not installed for 99]\n", "", 1, "org.kestrel.maps", {0}},
      {galaxy, "pm uninstall --user 150 com.saffron.recipes", "", security_exception("uninstall", 150), 255,
       "com.saffron.recipes", {150}},
      // A system app goes for one user only; for all of them the phone refuses.
      {galaxy, "pm uninstall --user 0 com.android.settings", "Success\n", "", 0, "com.android.settings", {10, 150}},
      {galaxy, "pm uninstall com.android.settings", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", "", 1, "com.android.settings",
       {0, 10, 150}},
      {galaxy, "pm uninstall com.umber.guard", "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n", "", 1, "com.umber.guard", {0}},
      {galaxy, "pm uninstall com.zz.absent", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", "", 1, "com.zz.absent", {}},
      {galaxy, "pm uninstall --user nobody com.fernway.notes", "",
       "\nException occurred while executing 'uninstall':\njava.lang.IllegalArgumentException: Bad user number: nobody\n", 255,
       "com.fernway.notes", {0, 10}},
      {galaxy, "pm uninstall", "Error: package name not specified\n", "", 1, "com.fernway.notes", {0, 10}},
      {parental, "pm uninstall com.pebble.guardian", "Failure [DELETE_FAILED_USER_RESTRICTED]\n", "", 1, "com.pebble.guardian",
       {0}},
      {parental, "pm uninstall org.umber.homework", "Failure [DELETE_FAILED_OWNER_BLOCKED]\n", "", 1, "org.umber.homework", {0}},
      {parental, "pm uninstall --user 0 com.cinder.tutor", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", "", 1,
       "com.cinder.tutor", {0}},
      {parental, "pm uninstall com.fernway.notes", "Success\n", "", 0, "com.fernway.notes", {}},
      // Android 7: the linker's warning first; pm.jar's status is 0 whatever the answer, cmd's is not.
      {android7, "pm uninstall com.fernway.notes", "Success\n",
       "WARNING: linker: /system/lib/libnorvane_perf.so: unused DT entry: type 0x6ffffffe arg 0x1e88\n", 0, "com.fernway.notes",
       {}},
      {android7, "pm uninstall net.velvet.player", "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n", "WARNING: linker: ", 0,
       "net.velvet.player", {0}},
      {android7, "cmd package uninstall net.velvet.player", "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n",
       "WARNING: linker: ", 1, "net.velvet.player", {0}},
      {android7, "pm uninstall --user current org.kestrel.maps", "Success\n", "WARNING: linker: ", 0, "org.kestrel.maps", {}},
      // Android 6's pm.jar: a number for --user, and its failures on stderr.
      {profiles(23, false), "pm uninstall --user 10 com.a.owner", "", "Failure - not installed for 10\n", 1, "com.a.owner", {0}},
      {profiles(23, false), "pm uninstall --user current com.a.owner", "", "usage: pm ", 1, "com.a.owner", {0}},
      {profiles(23, false), "pm uninstall com.zz.absent", "", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", 1, "com.zz.absent", {}},
      {profiles(23, false), "pm uninstall --user 10 com.b.both", "Success\n", "", 0, "com.b.both", {0}},
  };
  for (const UninstallCase& c : cases) {
    PhoneState state = scenario(c.phone);
    const Output output = run_command_line(state, c.line);
    EXPECT_EQ(out(output), c.out) << c.line << " on " << c.phone;
    if (c.err.empty()) EXPECT_EQ(err(output), "") << c.line;
    else EXPECT_TRUE(err(output).starts_with(c.err)) << c.line << ":\n" << err(output);
    EXPECT_EQ(output.exit_code, c.exit_code) << c.line << " on " << c.phone;
    EXPECT_EQ(holders(state, c.package), c.left) << c.line << " on " << c.phone;
  }
}

TEST(Users, ALinkerWarningComesBeforeTheAnswerAndNamesTheInvalidUser) {
  PhoneState seven = scenario(android7);
  const Output warned = run_command_line(seven, "pm uninstall org.kestrel.maps");
  ASSERT_EQ(warned.chunks.size(), 2u);
  EXPECT_EQ(warned.chunks[0].stream, Output::Stream::err);
  EXPECT_EQ(warned.chunks[1].text, "Success\n");

  PhoneState six = scenario(profiles(23, false));
  EXPECT_TRUE(err(run_command_line(six, "pm uninstall --user current com.a.owner")).ends_with("\nError: Invalid user: current\n"));
}

TEST(Users, PathListsBaseAndSplitsForTheUserAsked) {
  PhoneState state = scenario(galaxy);
  const auto notes = std::ranges::find(state.packages, "com.fernway.notes", &Package::name);
  ASSERT_NE(notes, state.packages.end());
  const std::string folder = notes->path.substr(0, notes->path.rfind('/'));
  ASSERT_TRUE(notes->path.ends_with("/base.apk"));
  const std::string all_files = "package:" + notes->path + "\npackage:" + folder + "/split_config.arm64_v8a.apk\npackage:" +
                                folder + "/split_config.xxhdpi.apk\npackage:" + folder + "/split_config.de.apk\n";
  expect_cases({
      {galaxy, "pm path com.fernway.notes", all_files, "", 0},
      {galaxy, "pm path --user 10 com.fernway.notes", all_files, "", 0},
      {galaxy, "pm path --user current com.fernway.notes", all_files, "", 0},
      {galaxy, "cmd package path com.fernway.notes", all_files, "", 0},
      {galaxy, "pm path --user 10 org.kestrel.maps", "", "", 1},
      {galaxy, "pm path com.harbor.mail", "", "", 1},
      {galaxy, "pm path com.zz.absent", "", "", 1},
      {galaxy, "pm path --user 150 com.saffron.recipes", "", security_exception("path", 150), 255},
      {galaxy, "pm path --user all com.fernway.notes", "",
       "\nException occurred while executing 'path':\njava.lang.IllegalArgumentException: Call does not support special user #-1\n",
       255},
      // Only base.apk in the list's -f.
      {galaxy, "pm list packages -f --user 0 com.fernway.notes", "package:" + notes->path + "=com.fernway.notes\n", "", 0},
      // Android 7.1's pm.jar runs path itself with a numeric --user; 8 hands it on; 6 takes no option.
      {profiles(25, false), "pm path --user 10 com.c.work", "package:/data/app/c/base.apk\n", "", 0},
      {profiles(25, false), "pm path --user current com.a.owner", "", "Error: no USER_ID specified\nusage: pm", 1},
      {profiles(26, false), "pm path --user current com.a.owner", "package:/data/app/a/base.apk\n", "", 0},
      {profiles(26, false), "pm path com.zz.absent", "", "", 0},
      {profiles(23, false), "pm path com.a.owner", "package:/data/app/a/base.apk\n", "", 0},
      {profiles(23, false), "pm path --user 0 com.a.owner", "", "", 1},
  });
  // The splits are files stat sees, with their own sizes, beside base.apk.
  const Output stat = run_command_line(state, "stat -c '%s %n' " + folder + "/split_config.arm64_v8a.apk " + folder +
                                                  "/split_config.de.apk " + folder + "/split_config.fr.apk");
  EXPECT_EQ(out(stat), "3145728 " + folder + "/split_config.arm64_v8a.apk\n262144 " + folder + "/split_config.de.apk\n");
  EXPECT_EQ(err(stat), "stat: '" + folder + "/split_config.fr.apk': No such file or directory\n");
}

std::string line_of(const std::string& report, const std::string& label) {
  const auto at = report.find("\n" + label + ": ");
  if (at == std::string::npos) return "(none)";
  const auto start = at + label.size() + 3;
  return report.substr(start, report.find('\n', start) - start);
}

TEST(Users, DiskStatisticsAsEachLoggerWroteThem) {
  // Android 9 and later: user 0's apps, the cache inside the data, in the names' hash order;
  // the app installed after the statistics and the apps of other users are not there.
  const std::string galaxy_report = diskstats_report(scenario(galaxy));
  EXPECT_EQ(line_of(galaxy_report, "Package Names"),
            R"(["com.fernway.notes","com.sec.android.app.launcher","com.glimmer.camera","net.velvet.player",)"
            R"("com.android.settings","org.kestrel.maps","com.umber.guard"])");
  EXPECT_EQ(line_of(galaxy_report, "App Sizes"), "[18874368,52428800,41943040,132120576,62914560,96468992,9437184]");
  EXPECT_EQ(line_of(galaxy_report, "App Data Sizes"), "[58720256,25165824,14680064,629145600,9437184,251658240,2097152]");
  EXPECT_EQ(line_of(galaxy_report, "Cache Sizes"), "[6291456,4194304,2097152,104857600,1048576,41943040,0]");
  EXPECT_EQ(line_of(galaxy_report, "App Data Size"), "990904320");
  EXPECT_EQ(line_of(galaxy_report, "App Cache Size"), "160432128");
  EXPECT_NE(galaxy_report.find("\nRecent Disk Write Speed (kB/s) = "), std::string::npos);
  // The file's "queryTime" is never printed.
  EXPECT_EQ(galaxy_report.find("uery"), std::string::npos);
  EXPECT_EQ(galaxy_report.find("Time"), std::string::npos);

  // The earlier logger: every user's copy summed into one line per app, the data inside App Sizes.
  const std::string merged = diskstats_report(scenario(R"({"diskstats_style": "data-in-app",
    "users": [{"id": 0}, {"id": 10, "profile": true}],
    "packages": [{"name": "com.b.both", "users": [0, 10], "app": 100, "data": 20, "cache": 3},
                 {"name": "com.c.work", "users": [10], "app": 7, "data": 0, "cache": 1},
                 {"name": "com.a.gone", "app": 5, "in_diskstats": false}]})"));
  EXPECT_EQ(line_of(merged, "Package Names"), R"(["com.b.both","com.c.work"])");
  EXPECT_EQ(line_of(merged, "App Sizes"), "[246,8]");
  EXPECT_EQ(line_of(merged, "Cache Sizes"), "[6,1]");
  EXPECT_EQ(line_of(merged, "App Size"), "254");
  EXPECT_EQ(line_of(merged, "App Cache Size"), "7");
  for (const char* absent : {"App Data Sizes", "App Data Size", "Recent Disk Write Speed (kB/s) ="})
    EXPECT_EQ(line_of(merged, absent), "(none)") << absent;

  // Android 8 by default has the earlier logger; Android 7 has no app statistics at all.
  EXPECT_EQ(line_of(diskstats_report(scenario(R"({"sdk": 27})")), "App Data Sizes"), "(none)");
  EXPECT_NE(line_of(diskstats_report(scenario(R"({"sdk": 27})")), "App Sizes"), "(none)");
  const std::string seven = diskstats_report(scenario(android7));
  EXPECT_EQ(seven.find("Package Names"), std::string::npos);
  EXPECT_EQ(seven.find("App Size"), std::string::npos);
  EXPECT_NE(seven.find("\nData-Free: "), std::string::npos);
}

TEST(Users, GetCurrentUserCameWithAndroid7) {
  expect_cases({
      {galaxy, "am get-current-user", "0\n", "", 0},
      {R"({"users": [{"id": 0}, {"id": 11, "name": "Guest"}], "current_user": 11})", "am get-current-user", "11\n", "", 0},
      {android7, "am get-current-user", "0\n", "", 0},
      {R"({"sdk": 23})", "am get-current-user", "", "usage: am [subcommand] [options]\n", 0},
      {galaxy, "am start -n com.fernway.notes/.Main", "", "/system/bin/sh: am: the simulated phone", 127},
  });
  PhoneState six = scenario(R"({"sdk": 23})");
  EXPECT_TRUE(err(run_command_line(six, "am get-current-user")).ends_with("\n\nError: unknown command 'get-current-user'\n"));
}

TEST(Users, ScenariosDescribeUsersSplitsAndVersions) {
  const PhoneState state = scenario(R"({
    "props": {"ro.build.version.sdk": "30"},
    "users": [{"id": 0, "name": "Owner"}, {"id": 10, "name": "Work", "profile": true},
              {"id": 150, "name": "Secure Folder", "profile": true, "closed": true}, {"id": 11, "name": "Kid"}],
    "current_user": 11,
    "packages": [{"name": "com.a", "path": "/data/app/x/base.apk", "users": [10, 150],
                  "splits": [{"name": "config.fr", "size": 9}], "uninstall_warning": "WARNING: linker: odd"}]
  })");
  EXPECT_EQ(state.sdk, 30) << "from ro.build.version.sdk";
  EXPECT_EQ(state.diskstats_style, DiskstatsStyle::data_apart);
  EXPECT_EQ(state.users, (std::vector<User>{{0, "Owner"}, {10, "Work", true}, {150, "Secure Folder", true, true}, {11, "Kid"}}));
  EXPECT_EQ(state.current_user, 11);
  ASSERT_EQ(state.packages.size(), 1u);
  EXPECT_EQ(state.packages[0].users, (std::vector<int>{10, 150}));
  EXPECT_EQ(state.packages[0].splits, (std::vector<Split>{{"config.fr", 9, std::nullopt}}));
  EXPECT_EQ(state.packages[0].split_path(state.packages[0].splits[0]), "/data/app/x/split_config.fr.apk");
  EXPECT_EQ(state.packages[0].uninstall_warning, "WARNING: linker: odd");

  const PhoneState plain = scenario("{}");
  EXPECT_EQ(plain.sdk, 34);
  EXPECT_EQ(plain.users, (std::vector<User>{{0, "Owner"}}));
  EXPECT_EQ(plain.current_user, 0);
  EXPECT_TRUE(std::ranges::all_of(plain.packages, [](const Package& p) { return p.users == std::vector<int>{0}; }));
  EXPECT_EQ(scenario(R"({"props": {"ro.build.version.sdk": null}})").sdk, 34);
  EXPECT_EQ(scenario(R"({"props": {"ro.build.version.sdk": "S"}})").sdk, 34);
  const PhoneState sdk = scenario(R"({"sdk": 26})");
  EXPECT_EQ(sdk.props.at("ro.build.version.sdk"), "26") << "sdk sets the property getprop answers";
  EXPECT_EQ(sdk.diskstats_style, DiskstatsStyle::data_in_app);
  EXPECT_EQ(scenario(R"({"sdk": 25})").diskstats_style, DiskstatsStyle::none);
  EXPECT_EQ(scenario(R"({"sdk": 25, "diskstats_style": "data-apart"})").diskstats_style, DiskstatsStyle::data_apart);

  // A personality, with the scenario's own fields over it: props merge, the rest replaces.
  const PhoneState s22 = scenario(R"({"personality": "galaxy-s22-secure-folder",
    "props": {"ro.product.model": "SM-S901U"}, "packages": [{"name": "com.only"}]})");
  EXPECT_EQ(s22.props.at("ro.product.model"), "SM-S901U");
  EXPECT_EQ(s22.props.at("ro.product.manufacturer"), "samsung");
  EXPECT_FALSE(s22.props.contains("ro.product.marketname"));
  EXPECT_EQ(s22.sdk, 34);
  EXPECT_EQ(s22.users.size(), 3u);
  ASSERT_EQ(s22.packages.size(), 1u);
  EXPECT_EQ(s22.packages[0].name, "com.only");
  EXPECT_EQ(scenario(R"({"personality": "android-7-warning", "sdk": 25})").sdk, 25);
  for (const auto name : personality_names()) {
    const PhoneState preset = scenario(R"({"personality": ")" + std::string(name) + R"("})");
    EXPECT_FALSE(preset.packages.empty()) << name;
    EXPECT_EQ(preset.props.at("ro.build.version.sdk"), std::to_string(preset.sdk)) << name;
  }
}

TEST(Users, ScenariosWithMistakenUsersOrVersionsAreRefused) {
  for (const char* bad : {
           R"({"users": []})",
           R"({"users": [{"id": 10}]})",
           R"({"users": [{"id": 0}, {"id": 0}]})",
           R"({"users": [{"id": -1}, {"id": 0}]})",
           R"({"users": [{"id": 0, "closed": true}]})",
           R"({"users": [{"id": 0, "profile": true}]})",
           R"({"users": [{"id": 0, "nmae": "Owner"}]})",
           R"({"users": [{"id": 0, "closed": "yes"}]})",
           R"({"users": {"id": 0}})",
           R"({"current_user": 10})",
           R"({"current_user": "0"})",
           R"({"users": [{"id": 0}, {"id": 10, "profile": true}], "current_user": 10})",
           R"({"users": [{"id": 0}, {"id": 150, "closed": true}], "current_user": 150})",
           R"({"packages": [{"name": "a", "users": [10]}]})",
           R"({"packages": [{"name": "a", "users": [0, 0]}]})",
           R"({"packages": [{"name": "a", "users": 0}]})",
           R"({"packages": [{"name": "a", "splits": [{"name": "config.de"}, {"name": "config.de"}]}]})",
           R"({"packages": [{"name": "a", "splits": [{"name": "x/y", "size": 1}]}]})",
           R"({"packages": [{"name": "a", "splits": [{"size": 1}]}]})",
           R"({"packages": [{"name": "a", "splits": [{"name": "config.de", "size": -1}]}]})",
           R"({"packages": [{"name": "a", "splits": [{"name": "config.de", "bytes": 1}]}]})",
           R"({"packages": [{"name": "a", "uninstall_warning": "one\ntwo"}]})",
           R"({"packages": [{"name": "a", "uninstall_warning": 5}]})",
           R"({"sdk": 0})",
           R"({"sdk": "34"})",
           R"({"sdk": 34.5})",
           R"({"diskstats_style": "old"})",
           R"({"personality": "pixel-9"})",
           R"({"personality": 7})",
           R"({"personality": "galaxy-s22-secure-folder", "current_user": 150})",
           R"({"personality": "galaxy-s22-secure-folder", "packages": [{"name": "a", "users": [11]}]})",
       }) {
    const auto state = load_scenario(json::parse(bad));
    EXPECT_FALSE(state.has_value()) << bad;
  }
  const auto unknown = load_scenario(json::parse(R"({"personality": "pixel-9"})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("galaxy-s22-secure-folder"), std::string::npos) << unknown.error();
}

}  // namespace
}  // namespace voxtrel::sim::android

namespace voxtrel::sim::android {
namespace {

// What reads package files on each userland: dd everywhere, stat from Android 6, base64 from
// Android 7; a command's stderr thrown away with 2>/dev/null.
TEST(Userlands, ProgramsComeWithTheirAndroidVersions) {
  struct Row {
    int sdk;
    std::string line;
    bool found;
  } rows[] = {
      {21, "stat -c %s /data/app/a/base.apk", false},        {23, "stat -c %s /data/app/a/base.apk", true},
      {23, "dd if=/data/app/a/base.apk | base64", false},    {24, "dd if=/data/app/a/base.apk | base64", true},
      {21, "dd if=/data/app/a/base.apk bs=1 count=1", true},
  };
  for (const auto& row : rows) {
    PhoneState state = scenario(R"({"sdk": )" + std::to_string(row.sdk) +
                                R"(, "packages": [{"name": "com.a", "path": "/data/app/a/base.apk"}]})");
    const Output output = run_command_line(state, row.line);
    SCOPED_TRACE(std::to_string(row.sdk) + ": " + row.line);
    EXPECT_EQ(err(output).find("inaccessible or not found") == std::string::npos, row.found) << err(output);
  }
  PhoneState state = scenario(R"({"sdk": 21})");
  const Output loud = run_command_line(state, "stat -c %s /x");
  EXPECT_NE(err(loud), "");
  const Output quiet = run_command_line(state, "stat -c %s /x 2>/dev/null; dd if=/x 2>/dev/null");
  EXPECT_EQ(err(quiet), "");
  EXPECT_EQ(out(quiet), "");
}

}  // namespace
}  // namespace voxtrel::sim::android

namespace voxtrel::sim::android {
namespace {

const std::string archive15 = R"({"personality": "android-15-archive"})";

std::uint64_t data_free_kb(PhoneState& state) { return state.storage.data_free_kb; }

// The report without its free-space lines.
std::string without_free_space(const std::string& report) {
  std::string kept;
  std::size_t at = 0;
  while (at < report.size()) {
    const std::size_t end = std::min(report.find('\n', at), report.size());
    const std::string line = report.substr(at, end - at);
    if (!line.starts_with("Data-Free:") && !line.starts_with("Cache-Free:")) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

TEST(Space, TrimCachesFreesCachesUntilTheWantedSpaceAndPrintsNothing) {
  for (const std::string& phone : {archive15, android7, std::string(R"({"personality": "android-5-toolbox"})")}) {
    PhoneState state = scenario(phone);
    std::uint64_t caches = 0;
    for (const Package& p : state.packages) caches += p.cache * p.users.size();
    const std::uint64_t before = data_free_kb(state);
    const std::string report_before = diskstats_report(state);
    // Already that much free: freeStorage returns at once.
    Output nothing = run_command_line(state, "pm trim-caches 1K");
    EXPECT_EQ(out(nothing) + err(nothing), "") << phone;
    EXPECT_EQ(data_free_kb(state), before) << phone;
    const Output all = run_command_line(state, "pm trim-caches 999G");
    EXPECT_EQ(out(all) + err(all), "") << phone;
    EXPECT_EQ(all.exit_code, 0) << phone;
    EXPECT_EQ(data_free_kb(state), before + caches / 1024) << phone;
    // A second time there is nothing left to clear.
    run_command_line(state, "pm trim-caches 999G");
    EXPECT_EQ(data_free_kb(state), before + caches / 1024) << phone;
    // The daily statistics keep what they measured; only the free-space line moves.
    EXPECT_EQ(without_free_space(diskstats_report(state)), without_free_space(report_before)) << phone;
    EXPECT_NE(diskstats_report(state), report_before) << phone;
  }
  expect_cases({
      {archive15, "pm trim-caches", "", "Error: no size specified\n", 1},
      {archive15, "pm trim-caches 12x", "", "Invalid suffix: x\n", 1},
      {archive15, "pm trim-caches G", "", "Error: expected number at: \n", 1},
      {archive15, "pm trim-caches 99999999999999999G", "", "Error: expected number at: 99999999999999999\n", 1},
      // pm.jar of Android 5 and 6 follows its error with the usage.
      {R"({"personality": "android-6-toybox"})", "pm trim-caches 5q", "", "Invalid suffix: q\nusage: pm list packages", 1},
  });
}

TEST(Space, Android15ArchivesAppsForTheShellEvenWhenNoStoreCouldRestoreThem) {
  const std::string not_found = "Failure [android.content.pm.PackageManager$NameNotFoundException: ";
  expect_cases({
      {archive15, "pm archive --user 0 com.android.vending", not_found + "System apps cannot be archived.]\n", "", 1},
      {archive15, "pm archive --user 0 com.absent.app", not_found + "com.absent.app is not installed.]\n", "", 1},
      {archive15, "pm archive --user 0 com.glimmer.camera", not_found + "No installer found]\n", "", 1},
      {archive15, "pm archive --user 0 com.pebble.clockwidget",
       not_found + "The app com.pebble.clockwidget does not have a main activity.]\n", "", 1},
      {archive15, "pm archive --user 3 com.fernway.notes", "Failure [user 3 doesn't exist]\n", "", 1},
      {archive15, "pm archive", "Error: package name not specified\n", "", 1},
      {archive15, "pm archive --user 0 net.velvet.player", "Success\n", "", 0},
      // Before Android 15 there is no such command.
      {galaxy, "pm archive --user 0 com.fernway.notes", "Unknown command: archive\n", "", 255},
      {archive15, "cmd package query-receivers --components -a android.intent.action.UNARCHIVE_PACKAGE --user 0",
       "com.android.vending/.UnarchiveReceiver\n", "", 0},
      {galaxy, "cmd package query-receivers --components -a android.intent.action.UNARCHIVE_PACKAGE --user 0",
       "No receivers found\n", "", 0},
      {archive15, "dumpsys package com.absent.app", "Unable to find package: com.absent.app\n", "", 0},
  });

  PhoneState state = scenario(archive15);
  const std::uint64_t before = data_free_kb(state);
  const std::uint64_t app = std::ranges::find(state.packages, "com.fernway.notes", &Package::name)->app;
  ASSERT_EQ(out(run_command_line(state, "pm archive --user 0 com.fernway.notes")), "Success\n");
  // Gone from the list of installed apps, its code's space free, its data and archive state kept.
  EXPECT_EQ(out(run_command_line(state, "pm list packages -3 --user 0 fernway")), "");
  EXPECT_EQ(data_free_kb(state), before + app / 1024);
  const std::string dump = out(run_command_line(state, "dumpsys package com.fernway.notes"));
  EXPECT_NE(dump.find("    installerPackageName=com.android.vending\n    installerPackageUid=10057\n"
                      "    updateOwnerPackageName=com.android.vending\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("User 0: ceDataInode=4000 installed=false"), std::string::npos) << dump;
  EXPECT_NE(dump.find("      archiveTime="), std::string::npos) << dump;
  EXPECT_EQ(out(run_command_line(state, "pm archive --user 0 com.fernway.notes")),
            "Failure [android.content.pm.PackageManager$NameNotFoundException: com.fernway.notes is not installed.]\n");
  // The launcher no longer lists it as installed.
  const std::string launchables = out(run_command_line(
      state, "cmd package query-activities --components -a android.intent.action.MAIN -c android.intent.category.LAUNCHER --user 0"));
  EXPECT_EQ(launchables.find("com.fernway.notes/"), std::string::npos) << launchables;
  EXPECT_NE(launchables.find("org.kestrel.maps/.MainActivity\n"), std::string::npos) << launchables;
}

}  // namespace
}  // namespace voxtrel::sim::android
