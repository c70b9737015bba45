// Removes one package with its data, for the user whose apps were shown, through the package
// manager.
#include "android/access.hpp"
#include "android/android.hpp"
#include "android/packages.hpp"
#include "android/removal.hpp"
#include "android/text.hpp"
#include "android/users.hpp"

namespace voxtrel::android {

namespace {

// Asked on a fresh connection when the uninstall's own answer was lost or unclear. `pm list
// packages` matches every name that contains the one given, so only a line with exactly this
// name counts; an answer that is not a package list tells nothing.
Result<bool> still_installed(const AdbServer& server, const std::string& udid, int user, const std::string& name) {
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  auto output = shell(*phone, "pm list packages --user " + std::to_string(user) + " " + name);
  if (!output) return std::unexpected(output.error());
  bool installed = false;
  for (std::string_view line : text::lines(*output)) {
    line = text::trim(line);
    if (line.empty()) continue;
    if (!line.starts_with("package:")) return std::unexpected("the package list could not be read");
    installed = installed || line.substr(8) == name;
  }
  return installed;
}

}  // namespace

Result<void> uninstall(const AdbServer& server, const std::string& udid, const std::string& bundle_id) {
  // Checked before anything is sent: nothing but a plain name may reach the command line.
  if (!is_valid_package_name(bundle_id)) return std::unexpected("bad package name");
  Result<std::string> output;
  int user = OWNER_USER;
  {
    auto phone = open(udid, server);
    if (!phone) return std::unexpected(phone.error());
    user = current_user(*phone);
    output = shell(*phone, removal_command(user, bundle_id), Wait::long_task);
  }  // dropped here: on USB the check below needs the interface
  if (!output) {
    // The answer was lost (silence past the limit, a connection that ended), not necessarily
    // the work: the phone itself says whether the app is gone.
    auto installed = still_installed(server, udid, user, bundle_id);
    if (installed && !*installed) return {};
    return std::unexpected(output.error());
  }
  const RemovalAnswer answer = read_removal(*output);
  switch (answer.outcome) {
    case RemovalAnswer::Outcome::removed: return {};
    case RemovalAnswer::Outcome::refused: return std::unexpected(answer.text);
    case RemovalAnswer::Outcome::unclear: break;
  }
  auto installed = still_installed(server, udid, user, bundle_id);
  if (installed && !*installed) return {};
  return std::unexpected(answer.text.empty() ? std::string("the phone did not say whether the app was removed") : answer.text);
}

}  // namespace voxtrel::android
