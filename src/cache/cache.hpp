// The disk cache of what is slow to get from a phone (iPhone icons, Android names and icons):
// one file an entry in a flat folder a kind, named by a digest of what the entry depends on, and
// cleaned of entries older than 60 days once at start-up. Both platforms store through here.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::cache {

// The folders inside the application's cache folder, one a kind of entry.
inline constexpr std::string_view IOS_ICONS = "icons";
inline constexpr std::string_view ANDROID_LABELS = "android-labels";
inline constexpr std::array<std::string_view, 2> FOLDERS{IOS_ICONS, ANDROID_LABELS};

// Files older than this are deleted by the pruning; exactly this old is still kept.
inline constexpr std::chrono::seconds MAX_AGE{5'184'000};  // 60 days

// folder / (lower-case hex SHA-256 of `key`) + `extension`.
std::filesystem::path entry_file(const std::filesystem::path& folder, std::string_view key, std::string_view extension);

// Deletes the folder's own entries whose modification time is more than MAX_AGE before `now`.
// Never recurses, never follows links, never fails: what cannot be read or deleted stays.
void prune(const std::filesystem::path& folder);
void prune(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);
// Every kind's folder under the application's cache folder.
void prune_all(const std::filesystem::path& cache_dir);

// An entry is an icon of a few kilobytes or a name with one; a file larger than this is not one.
inline constexpr std::size_t MAX_ENTRY_BYTES = std::size_t{8} << 20;

// The file's bytes when it holds an entry: readable, not empty, not oversized.
std::optional<std::string> read_entry(const std::filesystem::path& file);

// Puts the bytes in place whole: written to a temporary file in the same folder, then renamed
// over the name, so a reader or a crash never meets half an entry. False when that fails.
bool store_entry(const std::filesystem::path& file, std::string_view bytes);

}  // namespace voxtrel::cache
