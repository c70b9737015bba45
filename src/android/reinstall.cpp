#include "android/reinstall.hpp"

#include <algorithm>
#include <set>

#include "android/packages.hpp"
#include "android/text.hpp"

namespace voxtrel::android {

std::string package_path_command(int user, std::string_view package) {
  return "pm path --user " + std::to_string(user) + " " + std::string(package);
}

bool is_package_file(std::string_view path) {
  if (path.size() > MAX_PACKAGE_PATH || !is_safe_path(path) || !path.ends_with(".apk")) return false;
  bool under = path.starts_with("/data/app/");
  if (!under && path.starts_with("/mnt/expand/")) {
    // /mnt/expand/<volume uuid>/app/...
    const std::string_view rest = path.substr(12);
    const auto slash = rest.find('/');
    under = slash != std::string_view::npos && slash > 0 && rest.substr(slash).starts_with("/app/");
  }
  if (!under) return false;
  for (std::string_view rest = path.substr(1); !rest.empty();) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool is_split_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.' || !name.ends_with(".apk") || name.size() == 4)
    return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<std::vector<std::string>> read_package_paths(std::string_view output) {
  std::vector<std::string> paths;
  std::set<std::string, std::less<>> names;
  bool other = false;
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (line.empty()) continue;
    if (!line.starts_with("package:")) {
      other = true;
      continue;
    }
    const std::string_view path = line.substr(8);
    if (!is_package_file(path) || !is_split_name(base_name(path)))
      return std::unexpected("the phone named a package file that is not one an app has, so nothing was copied");
    if (!names.emplace(base_name(path)).second)
      return std::unexpected("the phone named two package files of the same name, so nothing was copied");
    if (paths.size() == MAX_PACKAGE_FILES) return std::unexpected("the phone named more package files than an app has");
    paths.emplace_back(path);
  }
  if (paths.empty()) {
    if (other) return std::unexpected(failure_text(output));
    return std::unexpected("the phone names no package files for this app");
  }
  return paths;
}

namespace {

std::string user_args(int user) { return " --user " + std::to_string(user); }

std::string one_line(std::string_view text) {
  text = text::trim(text);
  std::string line;
  for (char c : text.substr(0, 400)) line += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return line;
}

}  // namespace

std::string install_create_command(std::string_view tool, std::uint64_t total_bytes, int user) {
  return std::string(tool) + " install-create -S " + std::to_string(total_bytes) + user_args(user);
}

std::string install_write_command(std::string_view tool, std::uint64_t bytes, int session, std::string_view name) {
  return std::string(tool) + " install-write -S " + std::to_string(bytes) + " " + std::to_string(session) + " " +
         std::string(name) + " -";
}

std::string install_commit_command(std::string_view tool, int session) {
  return std::string(tool) + " install-commit " + std::to_string(session);
}

std::string install_abandon_command(std::string_view tool, int session) {
  return std::string(tool) + " install-abandon " + std::to_string(session);
}

Result<int> read_install_session(std::string_view output) {
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (!line.starts_with("Success")) continue;
    const auto open = line.rfind('['), close = line.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1 || close - open > 10) break;
    const std::string_view digits = line.substr(open + 1, close - open - 1);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) break;
    const std::uint64_t id = text::read_decimal(digits);
    if (id > 0x7fffffff) break;
    return static_cast<int>(id);
  }
  const std::string said = one_line(output);
  return std::unexpected(said.empty() ? std::string("the phone did not start an install") : failure_text(output));
}

Result<void> read_install_answer(std::string_view output) {
  for (std::string_view line : text::lines(output))
    if (text::trim(line).starts_with("Success")) return {};
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (line.starts_with("Failure") || line.starts_with("Error")) return std::unexpected(one_line(line));
  }
  const std::string said = one_line(output);
  return std::unexpected(said.empty() ? std::string("the phone did not say whether the install went through") : failure_text(output));
}

}  // namespace voxtrel::android
