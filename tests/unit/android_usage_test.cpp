#include <gtest/gtest.h>

#include "android/usage.hpp"

namespace voxtrel::android {
namespace {

using Times = std::unordered_map<std::string, std::int64_t>;

// What the phone prints after its own grep, one layout per generation of UsageStatsService's
// dump (the field names of UserUsageStatsService.printIntervalStats), with the owner's part, a
// work profile's part and the standby table that follows the users.
struct StatsCase {
  const char* name;
  std::string output;
  int user;
  Times last_used;
  std::optional<std::int64_t> since;
};

const std::string ANDROID_12 =
    "user=0 \n"
    "  In-memory daily stats\n"
    "    beginTime=1765950000000 endTime=1765986400000 \n"
    // Visible later than in the foreground: the later of the two counts.
    "        package=com.a totalTimeUsed=1000 lastTimeUsed=1765980000000 totalTimeVisible=2000 "
    "lastTimeVisible=1765981000000 lastTimeComponentUsed=1765985000000 totalTimeFS=0 lastTimeFS=0 appLaunchCount=1 \n"
    // Only a service ran: nobody opened it.
    "        package=com.svc totalTimeUsed=0 lastTimeUsed=0 totalTimeVisible=0 lastTimeVisible=0 "
    "lastTimeComponentUsed=1765985000000 totalTimeFS=50 lastTimeFS=1765985000000 appLaunchCount=0 \n"
    "  In-memory yearly stats\n"
    "    beginTime=1750000000000 endTime=1781536000000 \n"
    "        package=com.a totalTimeUsed=9000 lastTimeUsed=1765000000000 totalTimeVisible=9000 "
    "lastTimeVisible=1765000000000 lastTimeComponentUsed=0 totalTimeFS=0 lastTimeFS=0 appLaunchCount=9 \n"
    "        package=com.old totalTimeUsed=10 lastTimeUsed=1752000000000 totalTimeVisible=10 "
    "lastTimeVisible=1752000000000 lastTimeComponentUsed=0 totalTimeFS=0 lastTimeFS=0 appLaunchCount=1 \n"
    "user=10 \n"
    "  In-memory yearly stats\n"
    "    beginTime=1760000000000 endTime=1791536000000 \n"
    "        package=com.work totalTimeUsed=10 lastTimeUsed=1761000000000 totalTimeVisible=10 "
    "lastTimeVisible=1761000000000 lastTimeComponentUsed=0 totalTimeFS=0 lastTimeFS=0 appLaunchCount=1 \n"
    // AppIdleHistory.dump's lines start the same way and carry no foreground total.
    "    package=com.never u=0 bucket=10 reason=d-10 used=+1d lastJob=--\n";

const StatsCase STATS_CASES[] = {
    {"owner's part, latest of foreground and visible", ANDROID_12, 0,
     {{"com.a", 1765981000000}, {"com.old", 1752000000000}}, 1750000000000},
    {"work profile's part only", ANDROID_12, 10, {{"com.work", 1761000000000}}, 1760000000000},
    {"a user with no part", ANDROID_12, 11, {}, std::nullopt},
    {"Android 9: lastTime",
     "user=0 \n  In-memory weekly stats\n    beginTime=1765000000000 endTime=1765604800000 \n"
     "      packages\n        package=com.a totalTime=500 lastTime=1765100000000 appLaunchCount=2 \n",
     0, {{"com.a", 1765100000000}}, 1765000000000},
    // Android 7 and 8 print localised dates whatever the options: nothing is a time.
    {"Android 7: localised text",
     "user=0\n  In-memory daily stats\n    timeRange=\"Dec 17, 2026 – Dec 18, 2026\"\n"
     "      package=com.a totalTime=\"00:05\" lastTime=\"Dec 17, 2026, 10:11 AM\"\n",
     0, {}, std::nullopt},
    {"garbage, numbers out of range, a part with no number",
     "user=\n  In-memory daily stats\n    package=com.x totalTimeUsed=1 lastTimeUsed=1765000000000\n"
     "user=0 \n  In-memory daily stats\n    beginTime=-5 endTime=x\n"
     "    package=com.y totalTimeUsed=1 lastTimeUsed=99999999999999999999 \n"
     "    package= totalTimeUsed=1 lastTimeUsed=1765000000000\n"
     "    package=com.z lastTimeUsed=1765000000000\n",
     0, {}, std::nullopt},
};

TEST(AndroidUsage, ReadsTheUsersPeriodsInEveryLayout) {
  for (const auto& c : STATS_CASES) {
    SCOPED_TRACE(c.name);
    const UsageStats stats = parse_usage_stats(c.output, c.user);
    EXPECT_EQ(stats.last_used, c.last_used);
    EXPECT_EQ(stats.since, c.since);
  }
}

TEST(AndroidUsage, ReadsInstallTimesFromThePackageOrTheUserLines) {
  // Settings.dumpPackageLPr's check-in lines up to Android 13: the time on the package's line.
  const std::string before_14 =
      "pkg,com.a,10123,42,1700000000000,1760000000000,com.android.vending\n"
      "pkg-splt,base,0\n"
      "pkg-usr,0,IbsusLiavpiha,0,?,\n"
      "pkg-usr,10,ibsusLiavpiha,0,?,\n"
      "pkg,com.b,10124,1,0,0,?\n"
      "pkg,com.c,10125,1,notatime,1,?\n";
  EXPECT_EQ(parse_install_times(before_14, 0), (Times{{"com.a", 1700000000000}}));
  EXPECT_EQ(parse_install_times(before_14, 10), (Times{{"com.a", 1700000000000}}));

  // From Android 14 the package's fifth field is its last update, and each user has its own time
  // (0 for a user who does not have the app).
  const std::string android_15 =
      "pkg,com.a,10123,42,1760000000000,com.android.vending10090?,0\n"
      "pkg-usr,0,IbsusLiavpiqha,0,?,1700000000000,\n"
      "pkg-usr,10,IbsusLiavpiqha,0,?,1710000000000,\n"
      "pkg,com.b,10124,1,1760000000000,?-1?,0\n"
      "pkg-usr,0,ibsusLiavpiqha,0,?,0,\n"
      "pkg-usr,10,IbsusLiavpiqha,0,?,1720000000000,\n";
  EXPECT_EQ(parse_install_times(android_15, 0), (Times{{"com.a", 1700000000000}}));
  EXPECT_EQ(parse_install_times(android_15, 10), (Times{{"com.a", 1710000000000}, {"com.b", 1720000000000}}));

  EXPECT_TRUE(parse_install_times("pkg\npkg-usr,0,a,0,?,17,\n,,,\n", 0).empty());
}

TEST(AndroidUsage, ReadsThePhonesClock) {
  EXPECT_EQ(parse_phone_clock("1765986400\r\n"), 1765986400000);
  for (const char* bad : {"", "date: bad format", "-1", "0", "12.5", "99999999999999"}) EXPECT_EQ(parse_phone_clock(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace voxtrel::android
