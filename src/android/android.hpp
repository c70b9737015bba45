// The Android side as the rest of the core sees it. Every operation blocks on ADB or USB
// input and output, so callers run it on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/server/server.hpp"
#include "records.hpp"

namespace voxtrel::android {

// Each operation finds the phones through `server` (DEFAULT_SERVER, or a test's), and straight
// over USB where no ADB server answers there.
Result<std::vector<phones::Device>> list_devices(const AdbServer& server);
Result<std::vector<phones::App>> list_apps(const AdbServer& server, const std::string& udid);
Result<void> uninstall(const AdbServer& server, const std::string& udid, const std::string& bundle_id);
// Clears every cache the phone may remove (app data stays) and measures the free space before and after.
Result<phones::CacheClearing> clear_caches(const AdbServer& server, const std::string& udid);
// Which of the packages the phone could archive (Android 15 and later), and why not the others.
inline constexpr std::size_t MAX_ARCHIVE_QUESTIONS = 500;
Result<phones::ArchiveSupport> archive_support(const AdbServer& server, const std::string& udid,
                                               const std::vector<std::string>& packages);
// Archives one package for the phone's current user, after checking it qualifies; the phone's
// one-line reason when it refuses.
Result<void> archive_app(const AdbServer& server, const std::string& udid, const std::string& bundle_id);
// The apps' own names, versions and icons, reported app by app as they are read; from the
// folder's cache where the package file has not changed.
Result<void> app_labels(const AdbServer& server, const std::string& udid, const std::vector<std::string>& packages,
                        std::optional<std::filesystem::path> folder, phones::LabelCallback on_label,
                        phones::IconCallback on_icon);

// When each of `packages` (every package the phone reports, when empty) was last used and
// installed, on the phone's clock.
Result<phones::Usage> app_usage(const AdbServer& server, const std::string& udid,
                                const std::vector<std::string>& packages);

// A ready phone's record from the output of the property query.
phones::Device describe_output(std::string udid, std::string_view properties);

inline constexpr std::string_view PROPERTY_QUERY =
    "getprop ro.product.marketname; getprop ro.product.model; getprop ro.build.version.release";

}  // namespace voxtrel::android
