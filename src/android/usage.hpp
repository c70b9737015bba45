// The pure half of "when was each app last used": the phone's usage statistics, the packages'
// install times and the phone's clock, read from what its shell prints. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace voxtrel::android {

// The usage statistics' in-memory periods (daily, weekly, monthly, yearly), times as epoch
// milliseconds (`-c`, Android 9 and later; before, the times are the phone's localised text and
// nothing reads as a time). The filter keeps the user, period and package lines: the dump's
// 24-hour event list and its standby tables are much larger than the lines read here.
// Options before anything else: up to Android 11 the first other word is a package filter.
inline constexpr std::string_view USAGE_STATS_COMMAND =
    "dumpsys usagestats -c | grep -E '^ *(user=|In-memory |beginTime=|package=)'";
// Each package's first install time, as epoch milliseconds, in the package manager's check-in
// lines: on the package's line up to Android 13, on each user's line from Android 14.
inline constexpr std::string_view INSTALL_TIMES_COMMAND = "dumpsys package --checkin | grep -E '^pkg(-usr)?,'";
// The phone's own clock, which the times above are on.
inline constexpr std::string_view PHONE_CLOCK_COMMAND = "date +%s";

struct UsageStats {
  // The latest time each package was in the foreground or visible; packages whose periods show
  // no such time (used only by a service, or shown as 0) are left out.
  std::unordered_map<std::string, std::int64_t> last_used;
  // Where the periods begin: a package that none of them shows was not used since then.
  std::optional<std::int64_t> since;
};

// The statistics of `user`'s section. Values that are not plain numbers are skipped.
UsageStats parse_usage_stats(std::string_view output, int user);

// Package name to its first install for `user`: the user's own time where the lines carry one
// (Android 14 and later), else the package's.
std::unordered_map<std::string, std::int64_t> parse_install_times(std::string_view output, int user);

// The phone's clock in milliseconds from `date +%s`; nothing for anything but a number.
std::optional<std::int64_t> parse_phone_clock(std::string_view output);

}  // namespace voxtrel::android
