// The pure half of copying an app's package files off the phone and installing them back: which
// files `pm path` names (and which of them may be asked for at all), the install session's
// command lines, and what the package manager answers them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace voxtrel::android {

// Longest path the file service takes (adbd refuses longer with "path too long").
inline constexpr std::size_t MAX_PACKAGE_PATH = 1024;
// No app is split into more files than this; a list longer is not a package's.
inline constexpr std::size_t MAX_PACKAGE_FILES = 64;

// `pm path --user N PKG`: base.apk first, then each split (PackageManagerShellCommand.displayPackageFilePath).
std::string package_path_command(int user, std::string_view package);

// A file an app's package may have: an APK under /data/app (internal storage) or
// /mnt/expand/UUID/app (adopted storage), in the characters is_safe_path allows, no "." or ".."
// part, at most MAX_PACKAGE_PATH bytes. Nothing else is asked of the file service.
bool is_package_file(std::string_view path);

// The file name an install session takes a file under: letters, digits, ".", "_", "-", ending
// in ".apk", not starting with "."; at most 255 bytes.
bool is_split_name(std::string_view name);

// The last part of a path.
std::string_view base_name(std::string_view path);

// The paths of `pm path`'s "package:PATH" lines. Error when the phone names none (the app is not
// installed for that user), a path that is not a package file, two files of one name, or more
// than MAX_PACKAGE_FILES.
Result<std::vector<std::string>> read_package_paths(std::string_view output);

// The install session, through `tool` ("cmd package", or "pm" on phones without the cmd
// service), as adb's install-multiple drives it (adb_install.cpp install_multiple_app_streamed).
std::string install_create_command(std::string_view tool, std::uint64_t total_bytes, int user);
std::string install_write_command(std::string_view tool, std::uint64_t bytes, int session, std::string_view name);
std::string install_commit_command(std::string_view tool, int session);
std::string install_abandon_command(std::string_view tool, int session);

// "Success: created install session [N]" (runInstallCreate; adb parses the same); else the
// phone's words in one line.
Result<int> read_install_session(std::string_view output);

// A line starting "Success" (install-write's "Success: streamed N bytes", commit's "Success");
// otherwise the "Failure [...]" line, or the first line that says anything.
Result<void> read_install_answer(std::string_view output);

}  // namespace voxtrel::android
