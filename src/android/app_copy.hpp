// Copying an app's package files to this computer before it is deleted, and installing them back
// later. Both block on the phone: callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "android/copies.hpp"
#include "android/server/server.hpp"

namespace voxtrel::android {

struct CopyMade {
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

// Bytes copied so far of all the app's files; called at the start, at most every
// PROGRESS_INTERVAL, and once at the end.
using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{250};

// A phone that sends nothing for this long in the middle of a file is taken as gone.
inline constexpr std::chrono::milliseconds COPY_QUIET{30000};
// Room left on this computer's disk beyond the copy itself.
inline constexpr std::uint64_t SPARE_DISK_BYTES = std::uint64_t{256} << 20;

// Copies base.apk and every split `pm path` names for the phone's current user into a copy under
// `root` through the file service, each file checked against the size the phone gave for it, and
// base.apk against the package name; then prunes the copies to `limits`. Nothing is kept when any
// of it fails.
Result<CopyMade> copy_app(const AdbServer& server, const std::string& udid, const std::string& package,
                          const std::filesystem::path& root, const copies::Limits& limits, const CopyProgress& progress);

// Installs the kept copy of `package` on the phone `udid` for its current user, through one
// install session with every file (the copy made from that phone, else the newest). The app
// comes back without its data. Error: the phone's own one-line refusal, or why it was not tried.
Result<void> put_back(const AdbServer& server, const std::string& udid, const std::string& package,
                      const std::filesystem::path& root);

// The package name and the label (in no particular language; "" when none is found) of a local APK.
struct LocalApk {
  std::string package;
  std::string label;
};
Result<LocalApk> read_local_apk(const std::filesystem::path& file);

}  // namespace voxtrel::android
