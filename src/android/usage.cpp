#include "android/usage.hpp"

#include <algorithm>
#include <vector>

#include "android/text.hpp"

namespace voxtrel::android {

namespace {

// Later than any phone's clock (the year 5138): a larger number is not a time.
constexpr std::int64_t LATEST_TIME = 100'000'000'000'000;

bool digits(std::string_view s, std::size_t longest) {
  return !s.empty() && s.size() <= longest && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A time in milliseconds: only digits, above zero (the statistics print 0 for "never").
std::optional<std::int64_t> read_time(std::string_view s) {
  if (!digits(s, 15)) return std::nullopt;
  const auto value = static_cast<std::int64_t>(text::read_decimal(s));
  if (value <= 0 || value >= LATEST_TIME) return std::nullopt;
  return value;
}

std::optional<int> read_user(std::string_view s) {
  if (!digits(s, 9)) return std::nullopt;
  return static_cast<int>(text::read_decimal(s));
}

// The value of `key` among the line's "key=value " pairs (IndentingPrintWriter.printPair).
std::optional<std::string_view> pair_value(std::string_view line, std::string_view key) {
  std::size_t at = 0;
  while (at < line.size()) {
    auto end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(at, end - at);
    if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == '=')
      return word.substr(key.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  for (;;) {
    const auto comma = line.find(',', at);
    fields.push_back(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return fields;
    at = comma + 1;
  }
}

}  // namespace

UsageStats parse_usage_stats(std::string_view output, int user) {
  UsageStats stats;
  std::optional<int> section;
  bool in_memory = false;
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (line.starts_with("user=")) {
      // UsageStatsService.dump: "user=N" opens each user's part.
      section = pair_value(line, "user").and_then(read_user);
      in_memory = false;
      continue;
    }
    if (line.starts_with("In-memory ")) {
      in_memory = true;
      continue;
    }
    if (section != user || !in_memory) continue;
    if (line.starts_with("beginTime=")) {
      if (auto begin = pair_value(line, "beginTime").and_then(read_time))
        stats.since = std::min(stats.since.value_or(*begin), *begin);
      continue;
    }
    if (!line.starts_with("package=")) continue;
    // A period's package line has its foreground total; the standby tables that follow the users
    // also start with "package=" and have none.
    if (!pair_value(line, "totalTimeUsed") && !pair_value(line, "totalTime")) continue;
    const auto name = pair_value(line, "package");
    if (!name || name->empty()) continue;
    // "lastTime" up to Android 9; "lastTimeUsed" (in the foreground) and "lastTimeVisible" from
    // Android 10. A component's or a foreground service's use is not the person opening the app.
    std::optional<std::int64_t> last;
    for (std::string_view key : {"lastTimeUsed", "lastTimeVisible", "lastTime"})
      if (auto t = pair_value(line, key).and_then(read_time)) last = std::max(last.value_or(*t), *t);
    if (!last) continue;
    auto [it, fresh] = stats.last_used.try_emplace(std::string(*name), *last);
    if (!fresh) it->second = std::max(it->second, *last);
  }
  return stats;
}

std::unordered_map<std::string, std::int64_t> parse_install_times(std::string_view output, int user) {
  std::unordered_map<std::string, std::int64_t> by_package;
  std::unordered_map<std::string, std::int64_t> by_user;
  bool user_times = false;
  std::string current;
  for (std::string_view line : text::lines(output)) {
    const auto fields = split_commas(text::trim(line));
    if (fields[0] == "pkg" && fields.size() >= 5) {
      // Settings.dumpPackageLPr: "pkg,NAME,APPID,VERSIONCODE,FIRSTINSTALL,LASTUPDATE,INSTALLER"
      // up to Android 13; from 14 the fifth field is the last update.
      current = std::string(fields[1]);
      if (auto t = read_time(fields[4])) by_package[current] = *t;
    } else if (fields[0] == "pkg-usr" && fields.size() >= 7 && !current.empty()) {
      // From Android 14: "pkg-usr,USER,FLAGS,ENABLED,CALLER,FIRSTINSTALL," (0 where the user
      // does not have it); before, the line ends after CALLER.
      if (!digits(fields[5], 15)) continue;
      user_times = true;
      if (read_user(fields[1]) != user) continue;
      if (auto t = read_time(fields[5])) by_user[current] = *t;
    }
  }
  return user_times ? by_user : by_package;
}

std::optional<std::int64_t> parse_phone_clock(std::string_view output) {
  const std::string_view s = text::trim(output);
  if (!digits(s, 12)) return std::nullopt;
  const auto seconds = static_cast<std::int64_t>(text::read_decimal(s));
  if (seconds <= 0) return std::nullopt;
  return seconds * 1000;
}

}  // namespace voxtrel::android
