#include <gtest/gtest.h>

#include "android/android.hpp"
#include "android/packages.hpp"
#include "android/removal.hpp"

namespace voxtrel::android {
namespace {

using Items = std::vector<std::string>;

// As a phone prints it, other report lines before the package lists.
const std::string DISKSTATS =
    "Latency: 1ms [512B Data Write]\r\n"
    "Recent Disk Write Speed (kB/s) = 52428\r\n"
    "Data-Free: 45631824K / 115262376K total = 39% free\r\n"
    "App Size: 6789\r\n"
    "App Data Size: 123\r\n"
    "App Cache Size: 45\r\n"
    "Package Names: [\"com.example.music\",\"org.sample.messenger\",\"com.android.chrome\"]\r\n"
    "App Sizes: [1000,2000,3000]\r\n"
    "App Data Sizes: [10,20,30]\r\n"
    "Cache Sizes: [1,2]\r\n";

TEST(AndroidPackages, ReadsPackageLinesAtTheLastEqualsSign) {
  const std::string output =
      "package:/data/app/~~Xy3==/com.example.app-Ab9==/base.apk=com.example.app\r\n"
      "   package:/data/app/b.apk=org.b\n"
      "WARNING: linker: something\n"
      "package:/data/app/no-equals-sign\n"
      "package:=x\n";
  EXPECT_EQ(parse_packages(output), (std::vector<PackageEntry>{
                                        {"/data/app/~~Xy3==/com.example.app-Ab9==/base.apk", "com.example.app"},
                                        {"/data/app/b.apk", "org.b"},
                                        {"", "x"},
                                    }));
  EXPECT_TRUE(parse_packages("Error: something\n").empty());
}

TEST(AndroidPackages, ReadsTheListAfterALabel) {
  struct Case {
    std::string text, label;
    Items expected;
  };
  const Case cases[] = {
      {"App Sizes: [1, 2 ,3]", "App Sizes:", {"1", "2", "3"}},
      {"App Sizes: []", "App Sizes:", {""}},
      {"App Sizes:", "App Sizes:", {""}},
      {"Package Names: [\"a\",\"\"b\"\"]", "Package Names:", {"a", "b"}},
      {"App Size: 5\nApp Sizes: [7]\nApp Sizes: [8]", "App Sizes:", {"7"}},
      {" App Sizes: [7]", "App Sizes:", {}},
      {"Cache Sizes: [[1,2]]\r", "Cache Sizes:", {"1", "2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sizes::list(c.text, c.label), c.expected) << c.text;
}

TEST(AndroidPackages, BuildsTheSizeTableFromParallelLists) {
  auto table = sizes::table(DISKSTATS);
  EXPECT_EQ(table.size(), 3u);
  // "App Data Sizes" is StorageStats.getDataBytes(), the cache already inside (AOSP's
  // AppCollector): the cache list is never added to it.
  // The cache list is read beside them; a list shorter than the names leaves the rest unknown.
  EXPECT_EQ(table["com.example.music"], (Sizes{1000, 10, 1}));
  EXPECT_EQ(table["org.sample.messenger"], (Sizes{2000, 20, 2}));
  EXPECT_EQ(table["com.android.chrome"], (Sizes{3000, 30, std::nullopt}));
  EXPECT_TRUE(sizes::table("App Sizes: [1]").empty());
  // Android 8.0 and 8.1 (DiskStatsFileLogger before its data list): the data is inside the app
  // size, not known apart.
  auto merged = sizes::table("Package Names: [a]\r\nApp Sizes: [700]\r\nCache Sizes: [5]\r\n");
  EXPECT_EQ(merged["a"], (Sizes{700, std::nullopt, 5}));
  auto empty_brackets = sizes::table("Package Names: [a,b]\nApp Sizes: []\nApp Data Sizes: [x,5]");
  EXPECT_EQ(empty_brackets["a"], (Sizes{0, 0}));
  EXPECT_EQ(empty_brackets["b"], (Sizes{0, 5}));
  auto huge = sizes::table("Package Names: [a]\nApp Data Sizes: [18446744073709551615]\nCache Sizes: [1]");
  EXPECT_EQ(huge["a"], (Sizes{0, 18446744073709551615ull, 1}));
}

TEST(AndroidPackages, ReadsThePackageListOrWhyThereIsNone) {
  // A profile closed to the shell, as a Galaxy S22 on Android 13 answers a list of every user
  // (Maestro issue 418); the shell's lead-in and the stack say nothing a person can use.
  const std::string closed =
      "Exception occurred while executing 'list':\n"
      "java.lang.SecurityException: Shell does not have permission to access user 150\n"
      " com.android.server.am.ActivityManagerService.handleIncomingUser:14983 \n"
      "\tat com.android.server.pm.PackageManagerShellCommand.runListPackages(PackageManagerShellCommand.java:876)\n";
  const std::pair<std::string, std::expected<std::size_t, std::string>> cases[] = {
      {"package:/data/app/a/base.apk=com.a\npackage:/data/app/b/base.apk=com.b\n", 2u},
      {"", 0u},
      {"\r\n  \n", 0u},
      {closed, std::unexpected("Shell does not have permission to access user 150")},
      {"Error: Unknown option: --user\n", std::unexpected("Error: Unknown option: --user")},
      {"Exception occurred while executing 'list':\n", std::unexpected("Exception occurred while executing 'list':")},
      {"/system/bin/sh: pm: not found\n", std::unexpected("/system/bin/sh: pm: not found")},
  };
  for (const auto& [output, expected] : cases) {
    auto read = read_package_list(output);
    if (expected) {
      ASSERT_TRUE(read) << output << ": " << read.error();
      EXPECT_EQ(read->size(), *expected) << output;
    } else {
      ASSERT_FALSE(read) << output;
      EXPECT_EQ(read.error(), expected.error()) << output;
    }
  }
}

TEST(AndroidPackages, NamesTheCurrentUserInEveryPackageCommand) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"0\n", 0}, {"10\r\n", 10}, {" 150 ", 150},
      // An Android older than the command answers with its usage or an error: the owner then.
      {"Error: unknown command 'get-current-user'\n", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
      {"9999999999", std::nullopt},
  };
  for (const auto& [output, user] : cases) EXPECT_EQ(parse_current_user(output), user) << output;
  EXPECT_EQ(package_list_command(10), "pm list packages -3 -f --user 10");
}

TEST(AndroidPackages, ReadsThePhonesUsersAndProfiles) {
  // As a Galaxy S22 prints them (cocool97/adb_client issue 99), with a name that holds a colon
  // and lines that are no user.
  const std::string output =
      "Users:\r\n\tUserInfo{0:Owner:c13} running\n\tUserInfo{10:Work profile:1030} running\n"
      "\tUserInfo{150:Secure Folder:10061030}\n\tUserInfo{11:Dual: Messenger:1030} running\n"
      "\tUserInfo{x:Broken:0}\n\tUserInfo{12:NoFlags}\nUserInfo{13:Cut:\n";
  EXPECT_EQ(parse_users(output), (std::vector<PhoneUser>{
                                     {0, "Owner"}, {10, "Work profile"}, {150, "Secure Folder"}, {11, "Dual: Messenger"}}));
  EXPECT_TRUE(parse_users("Error: unknown list type 'users'\n").empty());
  EXPECT_EQ(other_user_list_command(10), "pm list packages -3 --user 10");
}

TEST(AndroidPackages, ReadsStatOutput) {
  auto sizes = parse_file_sizes(
      "123 /data/app/a.apk\r\n"
      "stat: '/data/app/gone.apk': No such file or directory\n"
      "x /data/app/b.apk\n"
      "nospace\n"
      "5 /data/app/a.apk\n");
  EXPECT_EQ(sizes.at("/data/app/a.apk"), 5u);
  EXPECT_EQ(sizes.at("/data/app/b.apk"), 0u);
  EXPECT_FALSE(sizes.contains("/data/app/gone.apk"));
}

TEST(AndroidPackages, KeepsUnsafePathsAwayFromTheCommandLine) {
  EXPECT_TRUE(is_safe_path("/data/app/~~Xy3==/com.example.app-Ab9+_==/base.apk"));
  for (const char* bad : {"/data/app/a b.apk", "/data/app/a;rm.apk", "/data/app/$(x).apk", "/data/'a'.apk",
                          "/data/app/\u00E9.apk", "/data/app/a\n.apk"})
    EXPECT_FALSE(is_safe_path(bad)) << bad;
}

TEST(AndroidPackages, PutsAllPathsInOneStatCommandUnlessTheyDoNotFit) {
  std::vector<std::string_view> paths = {"/a/1.apk", "/a/2.apk", "/a/3.apk"};
  EXPECT_EQ(file_size_commands(paths, 1000), (Items{"stat -c '%s %n' /a/1.apk /a/2.apk /a/3.apk"}));
  // Room for two paths per command.
  EXPECT_EQ(file_size_commands(paths, 33), (Items{"stat -c '%s %n' /a/1.apk /a/2.apk", "stat -c '%s %n' /a/3.apk"}));
  EXPECT_TRUE(file_size_commands({}, 1000).empty());
  EXPECT_TRUE(file_size_commands(paths, 10).empty());
}

TEST(AndroidPackages, SizesByFileOnlyThePackagesTheStatisticsLeaveOut) {
  const auto entries = parse_packages(
      "package:/data/app/com.example.music-1/base.apk=com.example.music\n"  // measured by the statistics
      "package:/data/app/com.new-1/base.apk=com.new\n"                      // installed since: by its files
      "package:/data/app/a b/base.apk=com.spaced\n"                         // never on a command line
      "package:/data/app/old.apk=com.old\n");                              // no folder: no splits
  EXPECT_EQ(missing_size_commands(entries, sizes::table(DISKSTATS), 1000),
            (Items{"stat -c '%s %n' /data/app/com.new-1/base.apk /data/app/com.new-1/split_*.apk /data/app/old.apk"}));
}

TEST(AndroidPackages, MakesDisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"com.example.music", "Example Music"},
      {"com.example.android.apps.maps", "Example Maps"},
      {"org.sample.messenger", "Sample Messenger"},
      {"com.chatapp", "Chatapp"},
      {"com.photos.android", "Photos"},
      {"tv.stream.android.app", "Tv Stream"},
      {"android", "Android"},
      {"io.co.com", "Io.co.com"},
      {"com.example..app", "Example "},
      {"de.\u00DFtrasse.karte", "SStrasse Karte"},
      {"com.\u00E9cole", "\u00C9cole"},
  };
  for (auto [package, name] : cases) EXPECT_EQ(pretty(package), name) << package;
}

TEST(AndroidPackages, FillsSizesFromStatisticsThenFilesWithTheDataNotKnown) {
  // Installed after the statistics were taken: a split app measured by all its files, an old
  // phone's single file, one whose files could not be measured.
  const std::string split = "/data/app/~~k2==/com.new.game-Q1==/";
  std::vector<PackageEntry> entries = {{"/data/app/m.apk", "com.example.music"},
                                       {split + "base.apk", "com.new.game"},
                                       {"/data/app/n.apk", "com.old.phone"},
                                       {"/data/app/z.apk", "com.zero.app"}};
  const std::unordered_map<std::string, std::uint64_t> files{
      {split + "base.apk", 700}, {split + "split_config.arm64_v8a.apk", 70}, {split + "split_config.de.apk", 7},
      {split + "lib/arm64/libgame.so", 99999},  // not a package file of its own
      {"/data/app/n.apk", 777}, {"/data/app/m.apk", 1}};
  auto apps = make_apps(entries, sizes::table(DISKSTATS), files);
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0], (phones::App{"com.example.music", "Example Music", "", 1000, 10, false, {}, 1}));
  EXPECT_EQ(apps[1], (phones::App{"com.new.game", "New Game", "", 777, std::nullopt}));
  EXPECT_EQ(apps[2], (phones::App{"com.old.phone", "Old Phone", "", 777, std::nullopt}));
  EXPECT_EQ(apps[3], (phones::App{"com.zero.app", "Zero", "", 0, std::nullopt}));
  EXPECT_EQ(package_files(split + "base.apk"), (Items{split + "base.apk", split + "split_*.apk"}));
  EXPECT_EQ(package_files("/data/app/n.apk"), (Items{"/data/app/n.apk"}));
}

TEST(AndroidPackages, SortsStablyByLowerCasedNameAsBytes) {
  auto app = [](std::string id, std::string name) { return phones::App{std::move(id), std::move(name), "", 0, 0}; };
  std::vector<phones::App> apps = {app("com.foo.bar", "Foo Bar"), app("z", "zeta"), app("e", "\u00C9t\u00E9"),
                                   app("org.foo.bar", "Foo Bar"), app("a", "Alpha"), app("ab", "alpha beta"),
                                   app("b", "BETA")};
  sort_by_name(apps);
  std::vector<std::string> order;
  for (const auto& a : apps) order.push_back(a.bundle_id);
  // Accented letters sort after ASCII ones as their UTF-8 bytes do; equal names keep their order.
  EXPECT_EQ(order, (Items{"a", "ab", "b", "com.foo.bar", "org.foo.bar", "z", "e"}));
}

TEST(AndroidPackages, AllowsOnlyPlainPackageNames) {
  EXPECT_TRUE(is_valid_package_name("com.example_app.Music2"));
  for (const char* bad : {"", "com.a b", "com.a;reboot", "com.a-b", "com.\u00E9", "com.a\n", "$(x)"})
    EXPECT_FALSE(is_valid_package_name(bad)) << bad;
}

TEST(AndroidDescribe, NamesAndVersionsFromTheProperties) {
  struct Case {
    const char* output;
    const char* name;
    const char* os;
  };
  const Case cases[] = {
      {"Galaxy S23\nSM-S911B\n14\n", "Galaxy S23", "Android 14"},
      {"\r\nPixel 8\r\n14\r\n", "Pixel 8", "Android 14"},
      {"\n\n13\n", "Android phone", "Android 13"},
      {"  \n  \n", "Android phone", "Android"},
      {"Name\nModel\n", "Name", "Android"},
      {"", "Android phone", "Android"},
  };
  for (const auto& c : cases) {
    auto device = describe_output("adb:s:X", c.output);
    EXPECT_EQ(device, (phones::Device{"adb:s:X", c.name, c.os, "android", std::nullopt})) << c.output;
  }
}

TEST(AndroidRemoval, JudgesAnUninstallByItsSuccessOrFailureLine) {
  using O = RemovalAnswer::Outcome;
  const std::pair<std::string, RemovalAnswer> cases[] = {
      {"Success\n", {O::removed, ""}},
      // An old phone's linker warning before the word that counts.
      {"WARNING: linker: /system/bin/app_process32: unused DT entry: type 0x6ffffffe arg 0x1234\nSuccess\n", {O::removed, ""}},
      {"Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n",
       {O::refused,
        "This app is a device administrator: turn that off in the phone's Settings (search for \"device admin\"), then try again "
        "(Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER])"}},
      {"Failure [DELETE_FAILED_USER_RESTRICTED]",
       {O::refused, "The phone does not let apps be removed for this user: parental or company controls forbid it "
                    "(Failure [DELETE_FAILED_USER_RESTRICTED])"}},
      {"Failure [DELETE_FAILED_OWNER_BLOCKED]\r\n",
       {O::refused, "The phone's owner or its administrator has blocked removing this app (Failure [DELETE_FAILED_OWNER_BLOCKED])"}},
      {"Failure [DELETE_FAILED_INTERNAL_ERROR]\n",
       {O::refused, "The phone could not remove the app: restart the phone, then try again (Failure [DELETE_FAILED_INTERNAL_ERROR])"}},
      {"Failure [not installed for 10]\n", {O::refused, "Failure [not installed for 10]"}},
      {"Successful\n", {O::unclear, "Successful"}},
      {"", {O::unclear, ""}},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(read_removal(output), expected) << output;
  EXPECT_EQ(removal_command(10, "com.a"), "pm uninstall --user 10 com.a");
}

}  // namespace
}  // namespace voxtrel::android
