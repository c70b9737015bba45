// When each app was last used: the phone's usage statistics, install times and clock, asked in
// one round after the list, so the list never waits for them.
#include <algorithm>
#include <array>
#include <set>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/packages.hpp"
#include "android/usage.hpp"
#include "android/users.hpp"

namespace voxtrel::android {

Result<phones::Usage> app_usage(const AdbServer& server, const std::string& udid,
                                const std::vector<std::string>& packages) {
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  const std::array<std::string, 4> commands{std::string(USAGE_STATS_COMMAND), std::string(INSTALL_TIMES_COMMAND),
                                            std::string(PHONE_CLOCK_COMMAND), std::string(CURRENT_USER_COMMAND)};
  auto answers = shell_all(*phone, commands);
  if (!answers[2]) return std::unexpected(answers[2].error());
  const auto now = parse_phone_clock(*answers[2]);
  if (!now) return std::unexpected("the phone did not tell its time");
  const int user = user_from(answers[3]);

  // Each half is best effort: statistics that cannot be read (Android 8 and older print them as
  // localised text; a locked profile has none) leave `since` unknown, so no app is said to be
  // unused on their account.
  const UsageStats stats = answers[0] ? parse_usage_stats(*answers[0], user) : UsageStats{};
  std::unordered_map<std::string, std::int64_t> installs;
  if (answers[1]) installs = parse_install_times(*answers[1], user);

  phones::Usage usage{*now, stats.since, {}};
  auto add = [&](const std::string& name) {
    const auto used = stats.last_used.find(name);
    const auto installed = installs.find(name);
    phones::AppUsage app{.bundle_id = name, .last_used = std::nullopt, .installed = std::nullopt};
    if (used != stats.last_used.end()) app.last_used = used->second;
    if (installed != installs.end()) app.installed = installed->second;
    usage.apps.push_back(std::move(app));
  };
  if (!packages.empty()) {
    for (const auto& name : packages) add(name);
    return usage;
  }
  // Every package either half knows, in name order.
  std::set<std::string> names;
  for (const auto& [name, _] : stats.last_used) names.insert(name);
  for (const auto& [name, _] : installs) names.insert(name);
  for (const auto& name : names) add(name);
  return usage;
}

}  // namespace voxtrel::android
