// The apps the user installed on an Android phone, with their sizes, from two or three shell
// commands whatever the number of apps.
#include <array>
#include <unordered_set>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/packages.hpp"
#include "android/text.hpp"
#include "android/users.hpp"

namespace voxtrel::android {

Result<std::vector<phones::App>> list_apps(const AdbServer& server, const std::string& udid) {
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  // The owner's list, the statistics, the current user and the phone's users do not depend on
  // each other: asked at once. A phone switched to another user is asked again for that user's
  // list.
  const std::array<std::string, 4> first{package_list_command(OWNER_USER), std::string(DISK_STATS_COMMAND),
                                         std::string(CURRENT_USER_COMMAND), std::string(USERS_COMMAND)};
  auto answers = shell_all(*phone, first);
  const int user = user_from(answers[2]);
  auto& package_list = answers[0];
  if (user != OWNER_USER) package_list = shell(*phone, package_list_command(user));
  if (!package_list) return std::unexpected(package_list.error());
  auto entries = read_package_list(*package_list);
  if (!entries) return std::unexpected(entries.error());
  if (entries->empty()) return std::vector<phones::App>{};

  // The statistics are best effort: without them every package goes the file-size way.
  auto& diskstats = answers[1];
  SizeTable table = sizes::table(diskstats ? *diskstats : std::string());

  // Normally one command; more only when the paths would not fit in one request.
  auto commands = missing_size_commands(*entries, table, max_command_bytes(*phone));
  const std::size_t sizing = commands.size();
  // The other users' and profiles' apps, asked with the sizes: which listed apps have a copy that
  // a deletion here leaves. A user closed to the shell answers with an exception, read as none.
  std::vector<PhoneUser> others;
  if (answers[3])
    for (auto& u : parse_users(*answers[3]))
      if (u.id != user) others.push_back(std::move(u));
  for (const auto& u : others) commands.push_back(other_user_list_command(u.id));
  auto printed = shell_all(*phone, commands);
  std::string stat_output;
  for (std::size_t i = 0; i < sizing; ++i) {
    if (printed[i]) stat_output += *printed[i];
    if (!stat_output.empty() && !stat_output.ends_with('\n')) stat_output += '\n';
  }
  auto apps = make_apps(*entries, table, parse_file_sizes(stat_output));
  for (std::size_t i = 0; i < others.size(); ++i) {
    const auto& listed = printed[sizing + i];
    if (!listed) continue;
    std::unordered_set<std::string> names;
    for (std::string_view line : text::lines(*listed)) {
      line = text::trim(line);
      if (line.starts_with("package:")) names.emplace(line.substr(8));
    }
    for (auto& app : apps)
      if (names.contains(app.bundle_id)) app.also_in.push_back(others[i].name);
  }
  // The statistics measure the owner's copies only (DiskStatsFileLogger keeps the primary user):
  // another user's data is not known from them.
  if (user != OWNER_USER)
    for (auto& app : apps) {
      app.data_bytes = std::nullopt;
      app.cache_bytes = std::nullopt;
    }
  sort_by_name(apps);
  return apps;
}

}  // namespace voxtrel::android
