// dumpsys package PKG: the package manager's dump of one package, as much of it as the clients read.
#include "sim/android/commands.hpp"

#include <algorithm>

namespace voxtrel::sim::android {

namespace {

// String.hashCode in hex, as Object.toString prints the package setting after its name.
std::string identity(std::string_view name) {
  std::uint32_t hash = 0;
  for (unsigned char c : name) hash = hash * 31 + c;
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[hash % 16]);
    hash /= 16;
  } while (hash);
  return text;
}

}  // namespace

// DumpHelper.doDump: "Unable to find package: PKG" for a package the phone has no state for (an
// archived one still has it). Otherwise Settings.dumpPackageLPr under "Packages:" (Android 15's
// layout, research-34 section 2): flags from ApplicationInfo (SYSTEM for system apps),
// installerPackageName always printed ("null" for none), updateOwnerPackageName only when set, then
// one "User N:" line per user with installed=, and for an archived user archiveTime= and the
// installer's title. The resolver tables and other sections before and after are cut to a line
// each: the clients skip them.
void run_dumpsys_package(const PhoneState& state, const std::string& name, Output& output) {
  const auto it = std::ranges::find(state.packages, name, &Package::name);
  if (it == state.packages.end()) {
    output.out("Unable to find package: " + name + "\n");
    return;
  }
  const Package& p = *it;
  std::string text = "Activity Resolver Table:\n  Non-Data Actions:\n\nKey Set Manager:\n  [" + p.name + "]\n\nPackages:\n";
  text += "  Package [" + p.name + "] (" + identity(p.name) + "):\n";
  text += "    appId=10" + std::to_string(100 + std::ranges::distance(state.packages.begin(), it)) + "\n";
  text += "    codePath=" + p.folder() + "\n";
  text += std::string("    flags=[ ") + (p.system ? "SYSTEM " : "") + "HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]\n";
  text += "    lastUpdateTime=2024-11-02 10:11:12\n";
  text += "    installerPackageName=" + (p.installer.empty() ? std::string("null") : p.installer) + "\n";
  text += "    installerPackageUid=" + std::string(p.installer.empty() ? "-1" : "10057") + "\n";
  if (!p.update_owner.empty()) text += "    updateOwnerPackageName=" + p.update_owner + "\n";
  text += "    packageSource=0\n";
  std::vector<int> users;
  for (const User& u : state.users) users.push_back(u.id);
  std::ranges::sort(users);
  for (int u : users) {
    const bool archived = std::ranges::find(p.archived, u) != p.archived.end();
    text += "    User " + std::to_string(u) + ": ceDataInode=" + std::to_string(4000 + u) +
            " installed=" + (p.installed_for(u) ? "true" : "false") + " hidden=false suspended=false stopped=false\n";
    text += "      firstInstallTime=2024-11-02 10:11:12\n";
    if (archived) {
      text += "      archiveTime=2025-01-15 09:30:00\n";
      text += "      unarchiveInstallerTitle=" + (p.installer.empty() ? p.update_owner : p.installer) + "\n";
    }
  }
  text += "\nQueries:\n  system apps queryable: false\n";
  output.out(text);
}

}  // namespace voxtrel::sim::android
