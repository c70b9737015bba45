// The pure half of clearing an Android phone's caches: the free space the phone reports before and
// after, and the command that asks the package manager to make room.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace voxtrel::android {

// DiskStatsService.reportFreeSpace prints "Data-Free: <avail>K / <total>K total = <pct>% free",
// avail being StatFs.getAvailableBlocks() (f_bavail) of /data: the same formula on every version
// that has the service, so two readings compare.
struct FreeSpace {
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool operator==(const FreeSpace&) const = default;
};

// The /data line of `dumpsys diskstats`; a "Data-Error:" line (statfs failed) or no line at all is
// an error saying so.
Result<FreeSpace> parse_data_free(std::string_view diskstats);

// `pm trim-caches SIZE`: PackageManagerService.freeStorage removes cache files until SIZE bytes are
// free, so a size beyond the whole volume asks for every cache the phone may remove; app data
// stays. The package manager answers nothing on success (Pm.runTrimCaches before Android 7,
// PackageManagerShellCommand.runTrimCaches after), on every Android this program reads.
std::string trim_caches_command(const FreeSpace& now);

// What `pm trim-caches` printed when it printed anything: the reason, in one line; nothing when it
// printed nothing but noise (a linker warning) or nothing at all.
std::optional<std::string> trim_caches_failure(std::string_view output);

}  // namespace voxtrel::android
