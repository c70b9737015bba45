// The apps the user installed on an Android phone, with their sizes, from two or three shell
// commands whatever the number of apps.
#include <array>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/packages.hpp"

namespace voxtrel::android {

phones::Result<std::vector<phones::App>> list_apps_at(const AdbServer& server, const std::string& udid) {
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  // The package list and the statistics do not depend on each other: asked at once.
  const std::array<std::string, 2> first{std::string(PACKAGE_LIST_COMMAND), std::string(DISK_STATS_COMMAND)};
  auto answers = shell_all(*phone, first);
  auto& package_list = answers[0];
  if (!package_list) return std::unexpected(package_list.error());
  auto entries = parse_packages(*package_list);
  if (entries.empty()) return std::vector<phones::App>{};

  // The statistics are best effort: without them every package goes the file-size way.
  auto& diskstats = answers[1];
  SizeTable table = sizes::table(diskstats ? *diskstats : std::string());

  std::vector<std::string_view> missing;
  for (const auto& entry : entries)
    if (!table.contains(entry.name) && is_safe_path(entry.path)) missing.push_back(entry.path);
  // Normally one command; more only when the paths would not fit in one request.
  const auto commands = file_size_commands(missing, max_command_bytes(*phone));
  std::string stat_output;
  for (auto& printed : shell_all(*phone, commands)) {
    if (printed) stat_output += *printed;
    if (!stat_output.empty() && !stat_output.ends_with('\n')) stat_output += '\n';
  }
  auto apps = make_apps(entries, table, parse_file_sizes(stat_output));
  sort_by_name(apps);
  return apps;
}

phones::Result<std::vector<phones::App>> list_apps(const std::string& udid) { return list_apps_at(DEFAULT_SERVER, udid); }

}  // namespace voxtrel::android
