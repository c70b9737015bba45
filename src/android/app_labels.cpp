// The apps' own names, versions and icons, read from their package files on the phone after
// the list is shown.
#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/labels.hpp"
#include "android/packages.hpp"

namespace voxtrel::android {

namespace {

// Each call takes the next number; an older call stops at its next round, as the page has
// asked again (a new listing).
std::atomic<std::uint64_t> label_run{0};

}  // namespace

phones::Result<void> app_labels_at(const AdbServer& server, const std::string& udid,
                                   const std::vector<std::string>& packages, std::optional<std::filesystem::path> folder,
                                   phones::LabelCallback on_label, phones::IconCallback on_icon) {
  const std::uint64_t mine = ++label_run;
  if (packages.empty()) return {};
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  // The package files' paths, from the same list the listing read.
  auto listed = shell(*phone, PACKAGE_LIST_COMMAND);
  if (!listed) return std::unexpected(listed.error());
  const auto entries = parse_packages(*listed);
  std::unordered_map<std::string_view, std::string_view> path_of;
  for (const auto& e : entries) path_of.emplace(e.name, e.path);

  std::vector<LabelRequest> requests;
  std::unordered_set<std::string_view> asked;
  for (const auto& package : packages) {
    const auto it = path_of.find(package);
    if (it == path_of.end() || !is_valid_package_name(package) || !asked.insert(package).second) continue;
    requests.push_back({package, std::string(it->second)});
  }

  LabelOptions options{
      .max_command_bytes = max_command_bytes(*phone),
      .locale = user_locale(),
      .cache = std::move(folder),
      .stopped = [mine] { return label_run.load() != mine; },
      .on_label =
          [&](const std::string& package, const Label& label) {
            if (on_label) on_label({udid, package, label.name, label.version});
          },
      .on_icon =
          [&](const std::string& package, const std::string& icon) {
            if (on_icon) on_icon({udid, package, icon});
          },
  };
  RunCommands run = [&phone](std::span<const std::string> commands) { return shell_all(*phone, commands); };
  return read_labels(run, requests, options);
}

phones::Result<void> app_labels(const std::string& udid, const std::vector<std::string>& packages,
                                std::optional<std::filesystem::path> folder, phones::LabelCallback on_label,
                                phones::IconCallback on_icon) {
  return app_labels_at(DEFAULT_SERVER, udid, packages, std::move(folder), std::move(on_label), std::move(on_icon));
}

}  // namespace voxtrel::android
