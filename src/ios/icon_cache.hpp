// The on-disk icon cache: one PNG file per app and version in a flat folder, named by a
// digest, and cleaned of entries older than 60 days once at start-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::ios {

// Files older than this are deleted by the pruning; exactly this old is still kept.
inline constexpr std::chrono::seconds ICON_MAX_AGE{5'184'000};  // 60 days

// folder / (lower-case hex SHA-256 of bundle_id immediately followed by version) + ".png"
std::filesystem::path icon_cache_file(const std::filesystem::path& folder, std::string_view bundle_id,
                                      std::string_view version);

// Deletes the folder's own entries whose modification time is more than ICON_MAX_AGE before
// `now`. Never recurses, never follows links, never fails: what cannot be read or deleted stays.
void prune_icon_cache(const std::filesystem::path& folder);
void prune_icon_cache(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// A home-screen icon is a few kilobytes; a cache file larger than this is not one.
inline constexpr std::size_t MAX_CACHED_ICON = std::size_t{8} << 20;

// The file's bytes when it holds an icon: readable, not empty, not oversized.
std::optional<std::string> read_cached_icon(const std::filesystem::path& file);

// Puts the bytes in place whole: written to a temporary file in the same folder, then renamed
// over the name, so a reader or a crash never meets half an icon. False when that fails.
bool store_icon(const std::filesystem::path& file, std::string_view png);

// "data:image/png;base64," and the bytes in standard, padded Base64 on one line.
std::string icon_data_url(std::string_view png);

}  // namespace voxtrel::ios
