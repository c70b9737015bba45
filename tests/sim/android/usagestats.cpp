// `dumpsys usagestats` and `dumpsys package --checkin` as the phone prints them, for "when was each
// app last used".
#include "sim/android/commands.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace voxtrel::sim::android {

namespace {

constexpr std::int64_t day_ms = 86'400'000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// SimpleDateFormat("yyyy-MM-dd HH:mm:ss") on the phone's zone (UTC here), in quotes, or
// DateUtils' localised text ("Dec 17, 2026, 10:11 AM") on Android 7 and 8.
std::string pretty_time(std::int64_t ms, int sdk) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, sdk >= 28 ? "%Y-%m-%d %H:%M:%S" : "%b %d, %Y, %I:%M %p", &tm);
  return "\"" + std::string(text) + "\"";
}

struct Period {
  const char* name;
  std::int64_t begin;
};

bool installed(const PhoneState& state, const std::string& name, int user) {
  const auto it = std::ranges::find(state.packages, name, &Package::name);
  return it != state.packages.end() && it->installed_for(user);
}

}  // namespace

// UsageStatsService.dump and UserUsageStatsService.dump / printIntervalStats
// (frameworks/base services/usage): per user "user=N", then "In-memory daily|weekly|monthly|yearly
// stats", each period's "beginTime=MS endTime=MS" (compact, `-c`) or "timeRange=..." line,
// "packages", and a line of "key=value " pairs per package that had any use in the period. The
// field names changed: Android 7 to 9 "totalTime"/"lastTime" (9 adds appLaunchCount), 10 and 11
// "totalTimeUsed"/"lastTimeUsed"/"totalTimeVisible"/"lastTimeVisible"/"totalTimeFS"/"lastTimeFS",
// 12 and later "lastTimeComponentUsed" as well. Android 7 and 8 have no compact form (their dump
// takes no options and prints DateUtils text); up to 11 the first word that is not an option is
// the one package shown, from 12 every such word is. Only unlocked users have a part: the
// simulator's closed users are left out. AppIdleHistory.dump's standby table follows the users;
// its lines start with "package=" too.
void run_usagestats(const PhoneState& state, const Words& words, Output& output) {
  bool compact = false;
  std::vector<std::string> filter;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "-c") {
      compact = state.sdk >= 28;
    } else if (!words[i].starts_with('-')) {
      filter.push_back(words[i]);
      if (state.sdk < 31) break;
    }
  }
  if (state.sdk < 26) filter.clear();
  auto shown = [&](const std::string& name) { return filter.empty() || std::ranges::find(filter, name) != filter.end(); };
  auto time = [&](std::int64_t ms) { return compact ? std::to_string(ms) : pretty_time(ms, state.sdk); };

  const std::int64_t now = now_ms();
  // Each period runs from its last rollover; the yearly one from the scenario's "since".
  const Period periods[] = {{"daily", now - day_ms / 2}, {"weekly", now - 3 * day_ms}, {"monthly", now - 17 * day_ms},
                            {"yearly", std::min(state.usage.since, now - 17 * day_ms)}};
  std::string text;
  for (const User& user : state.users) {
    if (user.closed) continue;
    text += "user=" + std::to_string(user.id) + " \n";
    if (state.sdk >= 31 && compact)
      text += "  Last 24 hour events (beginTime=" + std::to_string(now - day_ms) + " endTime=" + std::to_string(now) + " )\n";
    for (const Period& period : periods) {
      text += std::string("  In-memory ") + period.name + " stats\n";
      text += compact ? "    beginTime=" + std::to_string(period.begin) + " endTime=" + std::to_string(now) + " \n"
                      : "    timeRange=" + pretty_time(period.begin, state.sdk) + "\n";
      text += "      packages\n";
      for (const auto& [name, use] : state.usage.apps) {
        if (!installed(state, name, user.id) || !shown(name)) continue;
        const std::int64_t used = use.used && *use.used >= period.begin ? *use.used : 0;
        const std::int64_t component = use.component && *use.component >= period.begin ? *use.component : 0;
        if (!used && !component) continue;
        text += "        package=" + name;
        if (state.sdk >= 29) {
          text += " totalTimeUsed=" + std::string(used ? "60000" : "0") + " lastTimeUsed=" + time(used) +
                  " totalTimeVisible=" + std::string(used ? "61000" : "0") + " lastTimeVisible=" + time(used);
          if (state.sdk >= 31) text += " lastTimeComponentUsed=" + time(component);
          text += " totalTimeFS=0 lastTimeFS=" + time(0) + " appLaunchCount=" + std::string(used ? "1" : "0") + " \n";
        } else {
          text += " totalTime=" + std::string(used ? "60000" : "0") + " lastTime=" + time(used);
          if (state.sdk >= 28) text += " appLaunchCount=" + std::string(used ? "1" : "0");
          text += " \n";
        }
      }
    }
  }
  if (state.sdk >= 28) {
    text += "\nApp Standby States:\n";
    for (const Package& p : state.packages)
      if (shown(p.name)) text += "    package=" + p.name + " u=0 bucket=10 reason=d-10 used=+1d2h lastJob=-- idle=n\n";
  }
  output.out(text);
}

// Settings.dumpPackageLPr's check-in form (frameworks/base services/core .../pm/Settings.java):
// "pkg,NAME,APPID,VERSIONCODE,FIRSTINSTALL,LASTUPDATE,INSTALLER", "pkg-splt,base,REV" and one
// "pkg-usr,USER,FLAGS,ENABLED,CALLER," per user, every package, system ones too. The Android 15
// tree prints the last update in the fifth field and each user's first install at the end of its
// line ("...,CALLER,FIRSTINSTALL,"; 0 for a user without the app). The release that moved it
// is taken here as 14 (the first to keep install times per user).
void run_package_checkin(const PhoneState& state, Output& output) {
  std::string text = "vers,1\n";
  int app_id = 10000;
  for (const Package& p : state.packages) {
    const auto use = state.usage.apps.find(p.name);
    const std::int64_t first = use != state.usage.apps.end() && use->second.installed
                                   ? *use->second.installed
                                   : static_cast<std::int64_t>(p.mtime) * 1000;
    const std::string id = std::to_string(p.system ? 1000 : ++app_id);
    const std::string updated = std::to_string(static_cast<std::int64_t>(p.mtime) * 1000);
    if (state.sdk >= 34)
      text += "pkg," + p.name + "," + id + ",1," + updated + ",com.android.vending10090?,0\n";
    else
      text += "pkg," + p.name + "," + id + ",1," + std::to_string(first) + "," + updated + ",com.android.vending\n";
    text += "pkg-splt,base,0\n";
    for (const User& user : state.users) {
      const bool has = p.installed_for(user.id);
      text += "pkg-usr," + std::to_string(user.id) + "," + (has ? "I" : "i") + "bsusLiavpiha,0,?,";
      if (state.sdk >= 34) text += std::to_string(has ? first : 0) + ",";
      text += "\n";
    }
  }
  output.out(text);
}

}  // namespace voxtrel::sim::android
