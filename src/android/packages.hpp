// The pure half of listing an Android phone's apps: reading the package list, the disk
// statistics and `stat` output, display names and their order, and the package-name rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records.hpp"

namespace voxtrel::android {

inline constexpr std::string_view DISK_STATS_COMMAND = "dumpsys diskstats";

// The user whose apps are shown is the phone's current one. Without --user, `pm list packages`
// walks every user on Android 11 and later and fails outright when one is closed to the shell
// (Samsung's Secure Folder, some work profiles); `pm uninstall` without it removes the app from
// every profile. A number is what every version takes after --user.
inline constexpr std::string_view CURRENT_USER_COMMAND = "am get-current-user";
// The owner, whose apps a phone shows unless another user is switched to; also the user asked
// about where the phone cannot tell (an Android older than `am get-current-user`).
inline constexpr int OWNER_USER = 0;
// The current user's id from `am get-current-user`; nothing for anything but a number.
std::optional<int> parse_current_user(std::string_view output);
std::string package_list_command(int user);

// The phone's users and profiles, as `pm list users` prints them ("UserInfo{10:Work profile:1030}").
inline constexpr std::string_view USERS_COMMAND = "pm list users";
struct PhoneUser {
  int id = 0;
  std::string name;
  bool operator==(const PhoneUser&) const = default;
};
std::vector<PhoneUser> parse_users(std::string_view output);
// The names of another user's apps ("pm list packages -3 --user N").
std::string other_user_list_command(int user);
inline constexpr std::string_view FILE_SIZES_COMMAND = "stat -c '%s %n' ";

struct PackageEntry {
  std::string path;  // the package file
  std::string name;
  bool operator==(const PackageEntry&) const = default;
};

// "package:<path>=<name>" lines, split at the last "=", in the package manager's order.
std::vector<PackageEntry> parse_packages(std::string_view output);

// Why a command printed something other than its answer, in one line: the message of the Java
// exception the phone's shell command died of ("Shell does not have permission to access user
// 150"), else its first line that says anything.
std::string failure_text(std::string_view output);

// The package list; a phone that printed no package line but something else failed, and the
// text says why (an empty list is no apps).
Result<std::vector<PackageEntry>> read_package_list(std::string_view output);

struct Sizes {
  std::uint64_t app = 0;
  // StorageStats.getDataBytes(), which already holds the cache (AOSP's AppCollector writes it as
  // "App Data Sizes"; the "Cache Sizes" list is a part of it, not more). Nothing where the phone
  // prints no such list: Android 8.0 and 8.1's logger put the data inside "App Sizes".
  std::optional<std::uint64_t> data = 0;
  // getCacheBytes(), from "Cache Sizes"; nothing where the phone prints no such list.
  std::optional<std::uint64_t> cache = std::nullopt;
  bool operator==(const Sizes&) const = default;
};
using SizeTable = std::unordered_map<std::string, Sizes>;

namespace sizes {
// The items of the bracketed list after `label` on the first line that starts with it.
std::vector<std::string> list(std::string_view text, std::string_view label);
// Package name to sizes, from the parallel lists of the disk statistics.
SizeTable table(std::string_view diskstats);
}  // namespace sizes

// Only these characters may reach the `stat` command line, so no path can change what it does.
bool is_safe_path(std::string_view path);

// What to give `stat` for a package's files: the package file and, where the package has a folder
// of its own (Android 5 and later), every split APK beside it. The split names come from the
// phone's own shell expanding the pattern: nothing from the phone reaches the command line.
std::vector<std::string> package_files(std::string_view path);

// `stat` command lines for the paths, as few as fit in `max_command_bytes` each (one when
// they all fit; a path too long to fit alone is left out).
std::vector<std::string> file_size_commands(const std::vector<std::string_view>& paths, std::size_t max_command_bytes);

// The file-size commands a listing runs: for the files of the packages (base.apk and its
// splits) that the statistics leave out, within `max_command_bytes` a line.
std::vector<std::string> missing_size_commands(const std::vector<PackageEntry>& entries, const SizeTable& table,
                                               std::size_t max_command_bytes);

// "SIZE PATH" lines; a later line for a path replaces an earlier one.
std::unordered_map<std::string, std::uint64_t> parse_file_sizes(std::string_view output);

// Display name of a package name: com.example.music gives "Example Music".
std::string pretty(std::string_view package_name);

// One app per entry in entry order, with the sizes found: from the statistics, else the size of
// all its package files with its data not known.
std::vector<phones::App> make_apps(const std::vector<PackageEntry>& entries, const SizeTable& table,
                                   const std::unordered_map<std::string, std::uint64_t>& file_sizes);

// Stable sort by lower-cased name compared as UTF-8 bytes.
void sort_by_name(std::vector<phones::App>& apps);

// Non-empty, only ASCII letters, digits, "." and "_".
bool is_valid_package_name(std::string_view name);

}  // namespace voxtrel::android
