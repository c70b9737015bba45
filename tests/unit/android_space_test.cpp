#include <gtest/gtest.h>

#include "android/archive.hpp"
#include "android/free_space.hpp"

namespace voxtrel::android {
namespace {

using Packages = std::set<std::string, std::less<>>;

TEST(AndroidFreeSpace, ReadsTheDataLineOfTheDiskStatistics) {
  struct Case {
    std::string text;
    std::optional<FreeSpace> expected;  // nothing: an error
  };
  const Case cases[] = {
      // DiskStatsService.reportFreeSpace, with the lines around it that a phone prints.
      {"Latency: 1ms [512B Data Write]\r\nData-Free: 45631824K / 115262376K total = 39% free\r\nCache-Free: 1K / 2K total = 50% free\r\n",
       FreeSpace{45631824ull * 1024, 115262376ull * 1024}},
      {"Cache-Free: 9K / 9K total = 100% free\nData-Free: 0K / 4K total = 0% free\n", FreeSpace{0, 4096}},
      {"Data-Error: java.lang.IllegalArgumentException: Invalid path: /data\n", std::nullopt},
      {"Data-Free: -1K / 0K total = NaN% free\n", std::nullopt},
      {"Data-Free: 12 / 40 total = 30% free\n", std::nullopt},  // no unit: not this report
      {"Data-Free: 99999999999999999999K / 1K total\n", std::nullopt},
      {"Data-Free: 5K 10K total\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_data_free(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text << got.error();
      EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  EXPECT_EQ(parse_data_free("Data-Error: boom").error(), "the phone could not read its free space (boom)");
}

TEST(AndroidFreeSpace, AsksForMoreThanTheWholeVolumeAndReadsItsSilenceAsDone) {
  // 64 GiB volume: one GiB more than all of it, in KiB, so every removable cache goes.
  EXPECT_EQ(trim_caches_command({1024, 64ull << 30}), "pm trim-caches 68157440K");
  EXPECT_EQ(trim_caches_failure(""), std::nullopt);
  EXPECT_EQ(trim_caches_failure("WARNING: linker: /system/lib/libx.so: unused DT entry: type 0x6ffffffe arg 0x1e88\n"),
            std::nullopt);
  EXPECT_EQ(trim_caches_failure("WARNING: linker: x\nError: expected number at: 12x\n"), "Error: expected number at: 12x");
  EXPECT_EQ(trim_caches_failure("\nException occurred while executing 'trim-caches':\njava.lang.SecurityException: "
                                "Neither user 2000 nor current process has android.permission.CLEAR_APP_CACHE.\n"),
            "Neither user 2000 nor current process has android.permission.CLEAR_APP_CACHE.");
}

// Settings.dumpPackageLPr as Android 15 prints it for one package (the lines that matter, in order).
const std::string DUMP_15 =
    "Receiver Resolver Table:\n"
    "  Non-Data Actions:\n"
    "      android.intent.action.BOOT_COMPLETED:\n"
    "        1a2b3c com.fernway.notes/.Boot filter 4d5e6f\n"
    "\n"
    "Packages:\n"
    "  Package [com.fernway.notes] (5c1d2e3):\n"
    "    appId=10234\n"
    "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]\n"
    "    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZE_MODE_RESIZEABLE ]\n"
    "    installerPackageName=com.android.vending\n"
    "    installerPackageUid=10123\n"
    "    initiatingPackageName=com.android.vending\n"
    "    originatingPackageName=null\n"
    "    packageSource=0\n"
    "    User 0: ceDataInode=4231 installed=true hidden=false suspended=false\n"
    "      firstInstallTime=2024-11-02 10:11:12\n"
    "\n"
    "Queries:\n"
    "  system apps queryable: false\n"
    "    installerPackageName=com.evil.other\n";

TEST(AndroidArchive, ReadsWhatThePackageManagerSaysOfAnApp) {
  struct Case {
    std::string dump;
    PackageFacts expected;
  };
  const Case cases[] = {
      {DUMP_15, {true, false, "com.android.vending"}},
      // The update owner is the responsible installer when there is one (getResponsibleInstallerPackage).
      {"Packages:\n  Package [com.fernway.notes] (1):\n    installerPackageName=com.a\n    updateOwnerPackageName=com.b\n",
       {true, false, "com.b"}},
      // Android 15 prints "null" for none; a value that is no package name counts as none too.
      {"Packages:\n  Package [com.fernway.notes] (1):\n    installerPackageName=null\n", {true, false, ""}},
      {"Packages:\n  Package [com.fernway.notes] (1):\n    installerPackageName=a b; rm\n", {true, false, ""}},
      {"Packages:\n  Package [com.fernway.notes] (1):\n    flags=[ SYSTEM HAS_CODE ]\n", {true, true, ""}},
      {"Packages:\n  Package [com.fernway.notes] (1):\n    flags=[ HAS_CODE UPDATED_SYSTEM_APP ]\n", {true, true, ""}},
      {"Packages:\n  Package [com.fernway.notes] (1):\n    flags=[ HAS_CODE NOT_SYSTEM_X ]\n", {true, false, ""}},
      // Another package's block, then the next one's lines: only its own count.
      {"Packages:\n  Package [com.fernway.notes.pro] (1):\n    installerPackageName=com.x\n", {false, false, ""}},
      {"Packages:\n  Package [com.fernway.notes] (1):\n  Package [com.y] (2):\n    installerPackageName=com.y\n",
       {true, false, ""}},
      {"Unable to find package: com.fernway.notes\n", {false, false, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_package_facts(c.dump, "com.fernway.notes"), c.expected) << c.dump;
}

TEST(AndroidArchive, ReadsComponentListsAndSaysWhyAnAppCannotGo) {
  EXPECT_EQ(component_packages("com.android.vending/com.google.android.finsky.Unarchive\r\nNo receivers found\n"
                                "org.store/.R\n/x\ny/\nbad name/.R\n"),
            (Packages{"com.android.vending", "org.store"}));
  EXPECT_TRUE(component_packages("No receivers found\n").empty());

  const Packages unarchivers{"com.android.vending"};
  const Packages launchables{"com.fernway.notes"};
  struct Case {
    PackageFacts facts;
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {{true, false, "com.android.vending"}, std::nullopt},
      {{false, false, ""}, "it is no longer on the phone"},
      {{true, true, "com.android.vending"}, "system app"},
      {{true, false, ""}, "no store installed it, so none could restore it"},
      {{true, false, "org.fdroid.fdroid"}, "its installer cannot restore it"},
  };
  for (const auto& c : cases) EXPECT_EQ(why_not_archivable(c.facts, unarchivers, launchables, "com.fernway.notes"), c.why);
  EXPECT_EQ(why_not_archivable({true, false, "com.android.vending"}, unarchivers, launchables, "com.widget.only"),
            "it has no icon to show greyed out");
  EXPECT_EQ(archive_command(10, "com.a"), "pm archive --user 10 com.a");
  EXPECT_EQ(unarchivers_command(0),
            "cmd package query-receivers --components -a android.intent.action.UNARCHIVE_PACKAGE --user 0");
}

TEST(AndroidArchive, ReadsTheArchiveAnswer) {
  struct Case {
    std::string output;
    std::optional<std::string> error;  // nothing: archived
  };
  const Case cases[] = {
      {"Success\n", std::nullopt},
      {"WARNING: linker: x\nSuccess\r\n", std::nullopt},
      {"Failure [user 3 doesn't exist]\n", "user 3 doesn't exist"},
      {"Failure [android.content.pm.PackageManager$NameNotFoundException: The app com.a is opted out of archiving.]\n",
       "The app com.a is opted out of archiving."},
      {"Unknown command: archive\n", "Unknown command: archive"},
      {"Failure []\n", "Failure []"},
      {"", "the phone answered with nothing it could read"},
  };
  for (const auto& c : cases) {
    auto got = read_archive(c.output);
    if (!c.error) EXPECT_TRUE(got) << c.output;
    else EXPECT_EQ(got ? std::string("archived") : got.error(), *c.error) << c.output;
  }
  EXPECT_EQ(parse_sdk("35\n"), 35);
  EXPECT_EQ(parse_sdk("VanillaIceCream\n"), std::nullopt);
}

}  // namespace
}  // namespace voxtrel::android
