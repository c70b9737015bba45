// Home-screen icons of a phone's apps: from the icon cache first, then from the phone's
// home-screen service over a few connections at once, each fetched icon stored for next time.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ios/springboard.hpp"

namespace voxtrel::ios {

inline constexpr int ICON_WORKERS = 4;

// Each call of app_icons takes the next number; workers of an older number stop taking icons.
inline std::atomic<std::uint64_t> ICON_RUN{0};

// Where an app's icon is kept: the digest of its bundle id, a line feed and its version, so that
// an update gets a new file.
std::filesystem::path icon_cache_file(const std::filesystem::path& folder, std::string_view bundle_id,
                                      std::string_view version);

// Whether the icon's data URL stays within cache::MAX_ICON_URL_BYTES; a larger one is neither
// sent nor cached (the phone's PNG is passed on as it is, never redrawn).
bool fits_page(std::string_view png);

struct IconJob {
  std::string bundle_id;
  std::optional<std::filesystem::path> file;  // none without an icon cache
};

// The jobs of one call, shared by its workers; each job is taken once and never put back.
class IconQueue {
 public:
  explicit IconQueue(std::deque<IconJob> jobs) : jobs_(std::move(jobs)) {}
  std::optional<IconJob> take();

 private:
  std::mutex lock_;
  std::deque<IconJob> jobs_;
};

}  // namespace voxtrel::ios
