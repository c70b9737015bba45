// The pure half of listing an Android phone's apps: reading the package list, the disk
// statistics and `stat` output, display names and their order, and the package-name rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records.hpp"

namespace voxtrel::android {

inline constexpr std::string_view PACKAGE_LIST_COMMAND = "pm list packages -3 -f";
inline constexpr std::string_view DISK_STATS_COMMAND = "dumpsys diskstats";
inline constexpr std::string_view FILE_SIZES_COMMAND = "stat -c '%s %n' ";

struct PackageEntry {
  std::string path;  // the package file
  std::string name;
  bool operator==(const PackageEntry&) const = default;
};

// "package:<path>=<name>" lines, split at the last "=", in the package manager's order.
std::vector<PackageEntry> parse_packages(std::string_view output);

struct Sizes {
  std::uint64_t app = 0;
  std::uint64_t data = 0;  // data plus cache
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

// `stat` command lines for the paths, as few as fit in `max_command_bytes` each (one when
// they all fit; a path too long to fit alone is left out).
std::vector<std::string> file_size_commands(const std::vector<std::string_view>& paths, std::size_t max_command_bytes);

// "SIZE PATH" lines; a later line for a path replaces an earlier one.
std::unordered_map<std::string, std::uint64_t> parse_file_sizes(std::string_view output);

// Display name of a package name: com.example.music gives "Example Music".
std::string pretty(std::string_view package_name);

// One app per entry in entry order, with the sizes found.
std::vector<phones::App> make_apps(const std::vector<PackageEntry>& entries, const SizeTable& table,
                                   const std::unordered_map<std::string, std::uint64_t>& file_sizes);

// Stable sort by lower-cased name compared as UTF-8 bytes.
void sort_by_name(std::vector<phones::App>& apps);

// Non-empty, only ASCII letters, digits, "." and "_".
bool is_valid_package_name(std::string_view name);

}  // namespace voxtrel::android
