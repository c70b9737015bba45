// The pure half of removing an Android app but keeping its data (archiving, Android 15 and later):
// which apps qualify, read from what the phone prints, and what `pm archive` answered.
//
// PackageArchiver.createArchiveState refuses a system app, one with no installer, one whose
// installer cannot restore it (verifySupportsUnarchival), one the user opted out, one without a
// launcher activity. The shell skips the installer check ("Allow shell for easier development"),
// so an app archived from here could be left greyed out for good: this program checks it itself,
// the way the package manager would, before anything reaches `pm archive`.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace voxtrel::android {

// `pm archive` came with Android 15 (API 35): PackageManagerShellCommand.runArchive.
inline constexpr int ARCHIVE_MIN_SDK = 35;
inline constexpr std::string_view SDK_COMMAND = "getprop ro.build.version.sdk";
inline constexpr std::string_view NEEDS_ANDROID_15 = "Needs Android 15";

// The API level from getprop; nothing for anything but a number.
std::optional<int> parse_sdk(std::string_view output);

// What `dumpsys package PKG` says of the package (Settings.dumpPackageLPr).
struct PackageFacts {
  bool found = false;
  bool system = false;  // flags=[ ... SYSTEM ... ] or UPDATED_SYSTEM_APP
  // getResponsibleInstallerPackage: updateOwnerPackageName when set, else installerPackageName;
  // "" when neither names a package (Android 15 prints "null").
  std::string installer;
  bool operator==(const PackageFacts&) const = default;
};
std::string package_facts_command(std::string_view package);
PackageFacts parse_package_facts(std::string_view dump, std::string_view package);

// Who can restore an archived app: the receivers of Intent.ACTION_UNARCHIVE_PACKAGE. With
// --components, runQueryIntentReceivers prints one ComponentName.flattenToShortString() a line
// ("pkg/.Receiver"), or "No receivers found".
std::string unarchivers_command(int user);
// Which apps show on the launcher (PackageArchiver needs a main activity to show greyed out).
std::string launchables_command(int user);
// The packages of "pkg/class" lines; any other line is skipped.
std::set<std::string, std::less<>> component_packages(std::string_view output);

// Why the app cannot be archived, in a few words; nothing when it can.
std::optional<std::string> why_not_archivable(const PackageFacts& facts, const std::set<std::string, std::less<>>& unarchivers,
                                              const std::set<std::string, std::less<>>& launchables,
                                              std::string_view package);

// The command that archives the package for that user only.
std::string archive_command(int user, std::string_view package);

// "Success", else the package manager's reason in one line ("Failure [user 3 doesn't exist]"
// gives "user 3 doesn't exist"; the exception class a failure may carry is left out).
Result<void> read_archive(std::string_view output);

}  // namespace voxtrel::android
