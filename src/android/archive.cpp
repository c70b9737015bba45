#include "android/archive.hpp"

#include "android/packages.hpp"
#include "android/text.hpp"

namespace voxtrel::android {

namespace {

constexpr std::string_view UNARCHIVE_ACTION = "android.intent.action.UNARCHIVE_PACKAGE";

// The value after "key=" when the line is that key's; "null" is Java's word for none.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') return std::nullopt;
  std::string_view value = text::trim(line.substr(key.size() + 1));
  if (value == "null") value = {};
  return value;
}

bool has_flag(std::string_view flags, std::string_view name) {
  std::size_t at = 0;
  while ((at = flags.find(name, at)) != std::string_view::npos) {
    const bool starts = at == 0 || flags[at - 1] == ' ' || flags[at - 1] == '[';
    const std::size_t end = at + name.size();
    const bool ends = end == flags.size() || flags[end] == ' ' || flags[end] == ']';
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

}  // namespace

std::optional<int> parse_sdk(std::string_view output) { return parse_current_user(output); }

std::string package_facts_command(std::string_view package) { return "dumpsys package " + std::string(package); }

PackageFacts parse_package_facts(std::string_view dump, std::string_view package) {
  PackageFacts facts;
  const std::string header = "Package [" + std::string(package) + "]";
  bool inside = false;
  std::string_view installer, owner;
  for (std::string_view raw : text::lines(dump)) {
    const std::string_view line = text::trim(raw);
    if (!inside) {
      // The first block is the installed package's; "Hidden system packages:" may repeat it.
      inside = line.starts_with(header);
      facts.found = facts.found || inside;
      continue;
    }
    // The block ends at the next package or at the next section, which starts at the margin.
    if (line.starts_with("Package [") || (!raw.empty() && raw[0] != ' ' && raw[0] != '\t' && !line.empty())) break;
    if (line.starts_with("flags=[")) facts.system = has_flag(line, "SYSTEM") || has_flag(line, "UPDATED_SYSTEM_APP");
    if (auto v = value_of(line, "installerPackageName")) installer = *v;
    if (auto v = value_of(line, "updateOwnerPackageName")) owner = *v;
  }
  const std::string_view responsible = owner.empty() ? installer : owner;
  if (is_valid_package_name(responsible)) facts.installer = std::string(responsible);
  return facts;
}

std::string unarchivers_command(int user) {
  return "cmd package query-receivers --components -a " + std::string(UNARCHIVE_ACTION) + " --user " + std::to_string(user);
}

std::string launchables_command(int user) {
  return "cmd package query-activities --components -a android.intent.action.MAIN -c android.intent.category.LAUNCHER --user " +
         std::to_string(user);
}

std::set<std::string, std::less<>> component_packages(std::string_view output) {
  std::set<std::string, std::less<>> packages;
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    const auto slash = line.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == line.size()) continue;
    const std::string_view name = line.substr(0, slash);
    if (is_valid_package_name(name)) packages.emplace(name);
  }
  return packages;
}

std::optional<std::string> why_not_archivable(const PackageFacts& facts, const std::set<std::string, std::less<>>& unarchivers,
                                              const std::set<std::string, std::less<>>& launchables,
                                              std::string_view package) {
  // In PackageArchiver's order, so the reason is the one the phone would give first.
  if (!facts.found) return "it is no longer on the phone";
  if (facts.system) return "system app";
  if (facts.installer.empty()) return "no store installed it, so none could restore it";
  if (!unarchivers.contains(facts.installer)) return "its installer cannot restore it";
  if (!launchables.contains(package)) return "it has no icon to show greyed out";
  return std::nullopt;
}

std::string archive_command(int user, std::string_view package) {
  return "pm archive --user " + std::to_string(user) + " " + std::string(package);
}

Result<void> read_archive(std::string_view output) {
  for (std::string_view line : text::lines(output))
    if (text::trim(line) == "Success") return {};
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (!line.starts_with("Failure [") || !line.ends_with(']')) continue;
    const std::string_view inner = text::trim(line.substr(9, line.size() - 10));
    if (inner.empty()) break;
    return std::unexpected(failure_text(inner));
  }
  return std::unexpected(failure_text(output));
}

}  // namespace voxtrel::android
