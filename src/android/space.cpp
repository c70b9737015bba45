// Room on an Android phone without deleting anything: clearing the caches the phone may clear, and
// archiving an app (its package goes, its data stays, the phone keeps it greyed out to restore).
#include <array>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/archive.hpp"
#include "android/free_space.hpp"
#include "android/packages.hpp"
#include "android/users.hpp"

namespace voxtrel::android {

namespace {

Result<FreeSpace> read_free_space(AdbPhone& phone) {
  auto report = shell(phone, DISK_STATS_COMMAND);
  if (!report) return std::unexpected(report.error());
  return parse_data_free(*report);
}

// What the phone says of each app, for the current user: why each cannot be archived, if so.
struct Verdicts {
  int user = OWNER_USER;
  std::optional<std::string> phone_reason;  // the phone cannot archive at all
  std::vector<std::pair<std::string, std::optional<std::string>>> apps;
};

Result<Verdicts> judge(AdbPhone& phone, const std::vector<std::string>& packages) {
  Verdicts verdicts;
  const std::array<std::string, 2> first{std::string(SDK_COMMAND), std::string(CURRENT_USER_COMMAND)};
  auto answers = shell_all(phone, first, Wait::quick);
  if (!answers[0]) return std::unexpected(answers[0].error());
  const auto sdk = parse_sdk(*answers[0]);
  verdicts.user = user_from(answers[1]);
  if (!sdk || *sdk < ARCHIVE_MIN_SDK) {
    verdicts.phone_reason = std::string(NEEDS_ANDROID_15);
    for (const auto& p : packages) verdicts.apps.emplace_back(p, std::string(NEEDS_ANDROID_15));
    return verdicts;
  }
  // Only plain names reach the command lines; the rest are answered without asking.
  std::vector<std::string> commands{unarchivers_command(verdicts.user), launchables_command(verdicts.user)};
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < packages.size(); ++i)
    if (is_valid_package_name(packages[i])) {
      commands.push_back(package_facts_command(packages[i]));
      asked.push_back(i);
    }
  auto printed = shell_all(phone, commands);
  for (std::size_t i = 0; i < 2; ++i)
    if (!printed[i]) return std::unexpected(printed[i].error());
  const auto unarchivers = component_packages(*printed[0]);
  const auto launchables = component_packages(*printed[1]);
  for (const auto& p : packages) verdicts.apps.emplace_back(p, std::string("not an app name"));
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const auto& dump = printed[2 + k];
    const std::string& name = packages[asked[k]];
    if (!dump) return std::unexpected(dump.error());
    verdicts.apps[asked[k]].second = why_not_archivable(parse_package_facts(*dump, name), unarchivers, launchables, name);
  }
  return verdicts;
}

}  // namespace

Result<phones::CacheClearing> clear_caches(const AdbServer& server, const std::string& udid) {
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  auto before = read_free_space(*phone);
  if (!before) return std::unexpected(before.error());
  auto answer = shell(*phone, trim_caches_command(*before), Wait::long_task);
  if (!answer) return std::unexpected(answer.error());
  if (auto failure = trim_caches_failure(*answer)) return std::unexpected("the phone did not clear its caches: " + *failure);
  auto after = read_free_space(*phone);
  if (!after) return std::unexpected(after.error());
  return phones::CacheClearing{before->free_bytes, after->free_bytes};
}

Result<phones::ArchiveSupport> archive_support(const AdbServer& server, const std::string& udid,
                                               const std::vector<std::string>& packages) {
  if (packages.size() > MAX_ARCHIVE_QUESTIONS)
    return std::unexpected("too many apps asked about at once (at most " + std::to_string(MAX_ARCHIVE_QUESTIONS) + ")");
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  auto verdicts = judge(*phone, packages);
  if (!verdicts) return std::unexpected(verdicts.error());
  return phones::ArchiveSupport{!verdicts->phone_reason, verdicts->phone_reason, std::move(verdicts->apps)};
}

Result<void> archive_app(const AdbServer& server, const std::string& udid, const std::string& bundle_id) {
  // Checked before anything is sent: nothing but a plain name may reach the command line.
  if (!is_valid_package_name(bundle_id)) return std::unexpected("bad package name");
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  // Asked again here, whatever the page was told: a shell archive skips the installer's check.
  auto verdicts = judge(*phone, {bundle_id});
  if (!verdicts) return std::unexpected(verdicts.error());
  if (const auto& why = verdicts->apps.front().second) return std::unexpected("Not archived: " + *why);
  auto answer = shell(*phone, archive_command(verdicts->user, bundle_id), Wait::long_task);
  if (!answer) return std::unexpected(answer.error());
  return read_archive(*answer);
}

}  // namespace voxtrel::android
