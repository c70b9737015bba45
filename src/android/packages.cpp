#include "android/packages.hpp"

#include <algorithm>
#include <limits>

#include "android/text.hpp"

namespace voxtrel::android {

std::vector<PackageEntry> parse_packages(std::string_view output) {
  std::vector<PackageEntry> entries;
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (!line.starts_with("package:")) continue;
    line.remove_prefix(8);
    auto equals = line.rfind('=');
    if (equals == std::string_view::npos) continue;
    entries.push_back({std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
  }
  return entries;
}

std::optional<int> parse_current_user(std::string_view output) {
  output = text::trim(output);
  if (output.empty() || output.size() > 9 || !std::ranges::all_of(output, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return static_cast<int>(text::read_decimal(output));
}

std::string package_list_command(int user) { return "pm list packages -3 -f --user " + std::to_string(user); }

std::vector<PhoneUser> parse_users(std::string_view output) {
  std::vector<PhoneUser> users;
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (!line.starts_with("UserInfo{")) continue;
    line.remove_prefix(9);
    const auto close = line.rfind('}');
    if (close == std::string_view::npos) continue;
    line = line.substr(0, close);
    // The name sits between the id and the flags, and may itself hold a colon.
    const auto first = line.find(':'), last = line.rfind(':');
    if (first == std::string_view::npos || last == first) continue;
    const auto id = parse_current_user(line.substr(0, first));
    if (!id) continue;
    users.push_back({*id, std::string(line.substr(first + 1, last - first - 1))});
  }
  return users;
}

std::string other_user_list_command(int user) { return "pm list packages -3 --user " + std::to_string(user); }

std::string failure_text(std::string_view output) {
  std::string_view first, lead_in;
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (line.empty()) continue;
    // "java.lang.SecurityException: Shell does not have permission to access user 150": a
    // class name, with its package, before the message.
    const auto colon = line.find(": ");
    const auto name = line.substr(0, colon);
    if (colon != std::string_view::npos && (name.ends_with("Exception") || name.ends_with("Error")) &&
        name.find('.') != std::string_view::npos && name.find(' ') == std::string_view::npos &&
        !text::trim(line.substr(colon + 2)).empty())
      return std::string(text::trim(line.substr(colon + 2)));
    // The shell command's own lead-in says only that something was thrown.
    if (line.starts_with("Exception occurred while executing")) {
      if (lead_in.empty()) lead_in = line;
    } else if (first.empty()) {
      first = line;
    }
  }
  if (!first.empty()) return std::string(first);
  return lead_in.empty() ? std::string("the phone answered with nothing it could read") : std::string(lead_in);
}

Result<std::vector<PackageEntry>> read_package_list(std::string_view output) {
  auto entries = parse_packages(output);
  if (entries.empty() && !text::trim(output).empty()) return std::unexpected(failure_text(output));
  return entries;
}

namespace sizes {

std::vector<std::string> list(std::string_view text, std::string_view label) {
  // The first line that begins with the label: at the very start or right after a line feed.
  std::size_t at = text.starts_with(label) ? 0 : text.find("\n" + std::string(label));
  if (at == std::string_view::npos) return {};
  if (text[at] == '\n') ++at;
  std::size_t end = text.find('\n', at);
  std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  std::string_view rest = text::trim(line.substr(label.size()));
  while (rest.starts_with('[')) rest.remove_prefix(1);
  while (rest.ends_with(']')) rest.remove_suffix(1);
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = rest.find(',', start);
    std::string_view item = text::trim(rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start));
    while (item.starts_with('"')) item.remove_prefix(1);
    while (item.ends_with('"')) item.remove_suffix(1);
    items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

SizeTable table(std::string_view diskstats) {
  auto names = list(diskstats, "Package Names:");
  auto app = list(diskstats, "App Sizes:");
  auto data = list(diskstats, "App Data Sizes:");
  auto cache = list(diskstats, "Cache Sizes:");
  const bool cache_listed = diskstats.starts_with("Cache Sizes:") || diskstats.find("\nCache Sizes:") != std::string_view::npos;
  // No such line at all (not an empty one): the data is inside the app sizes.
  const bool data_apart = diskstats.starts_with("App Data Sizes:") || diskstats.find("\nApp Data Sizes:") != std::string_view::npos;
  auto at = [](const std::vector<std::string>& items, std::size_t i) {
    return i < items.size() ? text::read_decimal(items[i]) : 0;
  };
  SizeTable result;
  result.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    result[names[i]] = Sizes{at(app, i), data_apart ? std::optional<std::uint64_t>(at(data, i)) : std::nullopt,
                             cache_listed && i < cache.size() ? std::optional<std::uint64_t>(at(cache, i)) : std::nullopt};
  return result;
}

}  // namespace sizes

bool is_safe_path(std::string_view path) {
  return std::ranges::all_of(path, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-~=+").find(c) != std::string_view::npos;
  });
}

std::vector<std::string> package_files(std::string_view path) {
  // Store apps are mostly split (bundletool's split_config.*.apk beside base.apk); a folder the
  // shell may not list leaves the pattern unexpanded, and only base.apk is measured.
  if (path.ends_with("/base.apk")) return {std::string(path), std::string(path.substr(0, path.size() - 8)) + "split_*.apk"};
  return {std::string(path)};
}

std::vector<std::string> file_size_commands(const std::vector<std::string_view>& paths, std::size_t max_command_bytes) {
  std::vector<std::string> commands;
  std::string current;
  for (std::string_view path : paths) {
    if (FILE_SIZES_COMMAND.size() + path.size() > max_command_bytes) continue;
    bool fresh = current.empty();
    if (!fresh && current.size() + 1 + path.size() > max_command_bytes) {
      commands.push_back(std::move(current));
      current.clear();
      fresh = true;
    }
    if (fresh) current = FILE_SIZES_COMMAND;
    else current += ' ';
    current += path;
  }
  if (!current.empty()) commands.push_back(std::move(current));
  return commands;
}

std::vector<std::string> missing_size_commands(const std::vector<PackageEntry>& entries, const SizeTable& table,
                                               std::size_t max_command_bytes) {
  std::vector<std::string> targets;
  for (const auto& entry : entries)
    if (!table.contains(entry.name) && is_safe_path(entry.path))
      for (auto& file : package_files(entry.path)) targets.push_back(std::move(file));
  const std::vector<std::string_view> missing(targets.begin(), targets.end());
  return file_size_commands(missing, max_command_bytes);
}

std::unordered_map<std::string, std::uint64_t> parse_file_sizes(std::string_view output) {
  std::unordered_map<std::string, std::uint64_t> result;
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    result[std::string(line.substr(space + 1))] = text::read_decimal(line.substr(0, space));
  }
  return result;
}

std::string pretty(std::string_view package_name) {
  static constexpr std::string_view LEFT_OUT[] = {"co", "io", "com", "org", "net", "app", "apps", "android"};
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = package_name.find('.', start);
    std::string_view piece = package_name.substr(start, dot == std::string_view::npos ? package_name.npos : dot - start);
    if (std::ranges::find(LEFT_OUT, piece) == std::end(LEFT_OUT)) pieces.push_back(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.empty()) pieces.push_back(package_name);
  if (pieces.size() > 2) pieces.erase(pieces.begin(), pieces.end() - 2);
  std::string name;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) name += ' ';
    auto [first, rest] = text::split_first_char(pieces[i]);
    name += text::to_upper(first);
    name += rest;
  }
  return name;
}

std::vector<phones::App> make_apps(const std::vector<PackageEntry>& entries, const SizeTable& table,
                                   const std::unordered_map<std::string, std::uint64_t>& file_sizes) {
  // Every APK straight inside a folder counts for the package of that folder.
  std::unordered_map<std::string_view, std::uint64_t> folder_sums;
  for (const auto& [path, size] : file_sizes) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || !path.ends_with(".apk")) continue;
    auto& sum = folder_sums[std::string_view(path).substr(0, slash + 1)];
    // Absurd sizes from a phone stay absurd: the sum stops at the largest number, never wraps.
    sum = size > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max() : sum + size;
  }
  std::vector<phones::App> apps;
  apps.reserve(entries.size());
  for (const auto& entry : entries) {
    phones::App app{.bundle_id = entry.name, .name = pretty(entry.name), .version = ""};
    if (auto sized = table.find(entry.name); sized != table.end()) {
      app.app_bytes = sized->second.app;
      app.data_bytes = sized->second.data;
      app.cache_bytes = sized->second.cache;
      apps.push_back(std::move(app));
      continue;
    }
    // Installed after the phone last gathered its statistics: the files are there to measure,
    // the data is not.
    app.data_bytes = std::nullopt;
    if (entry.path.ends_with("/base.apk")) {
      const std::string_view folder = std::string_view(entry.path).substr(0, entry.path.size() - 8);
      if (auto sum = folder_sums.find(folder); sum != folder_sums.end()) app.app_bytes = sum->second;
    } else if (auto file = file_sizes.find(entry.path); file != file_sizes.end()) {
      app.app_bytes = file->second;
    }
    apps.push_back(std::move(app));
  }
  return apps;
}

void sort_by_name(std::vector<phones::App>& apps) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(apps.size());
  for (std::size_t i = 0; i < apps.size(); ++i) keys.emplace_back(text::to_lower(apps[i].name), i);
  // std::string compares as unsigned bytes, which is UTF-8 code point order.
  std::ranges::stable_sort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<phones::App> sorted;
  sorted.reserve(apps.size());
  for (const auto& key : keys) sorted.push_back(std::move(apps[key.second]));
  apps = std::move(sorted);
}

bool is_valid_package_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
  });
}

}  // namespace voxtrel::android
