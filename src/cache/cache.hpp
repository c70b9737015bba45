// The disk cache of what is slow to get from a phone (iPhone icons, Android names and icons):
// one file an entry in a flat folder a kind, named by a digest of what the entry depends on.
// Each folder is kept under a size cap, the least recently used entries going first, and
// entries unused for 60 days are removed at start-up. Both platforms store through here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::cache {

// The folders inside the application's cache folder, one a kind of entry.
inline constexpr std::string_view IOS_ICONS = "icons";
inline constexpr std::string_view ANDROID_LABELS = "android-labels";
inline constexpr std::array<std::string_view, 2> FOLDERS{IOS_ICONS, ANDROID_LABELS};

// Files last used more than this long ago are deleted by the pruning; exactly this old is kept.
// Reading an entry counts as using it (its modification time is set to now).
inline constexpr std::chrono::seconds MAX_AGE{5'184'000};  // 60 days

// What one folder may hold: a couple of thousand apps' entries of a few kilobytes each fit well
// below it. Past it the least recently used entries go until the folder is at PRUNED_BYTES of
// the cap, so the next few stores do not each sweep the folder again.
inline constexpr std::uint64_t MAX_FOLDER_BYTES = std::uint64_t{64} << 20;
constexpr std::uint64_t pruned_bytes(std::uint64_t cap) { return cap / 4 * 3; }
// The folder is counted again after this many stores even below the cap: another process (the
// CLI beside the window) may have stored into it too.
inline constexpr unsigned RECOUNT_STORES = 256;

// An icon's data URL larger than this is neither sent to the page nor cached: launcher icons are
// a few tens of kilobytes, and the page and the history keep every icon they show.
inline constexpr std::size_t MAX_ICON_URL_BYTES = std::size_t{256} << 10;
// The length of "data:MIME;base64," and the Base64 of `bytes` bytes.
constexpr std::size_t data_url_size(std::string_view mime, std::size_t bytes) {
  return 5 + mime.size() + 8 + (bytes + 2) / 3 * 4;
}

// folder / (lower-case hex SHA-256 of `key`) + `extension`.
std::filesystem::path entry_file(const std::filesystem::path& folder, std::string_view key, std::string_view extension);

// Deletes the folder's own entries whose modification time is more than MAX_AGE before `now`,
// then the oldest of the rest while they hold more than `cap` bytes (down to pruned_bytes(cap)).
// Never recurses, never follows links, never fails: what cannot be read or deleted stays.
// Returns the bytes left in the folder's entries.
std::uint64_t prune(const std::filesystem::path& folder);
std::uint64_t prune(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                    std::uint64_t cap = MAX_FOLDER_BYTES);
// Every kind's folder under the application's cache folder.
void prune_all(const std::filesystem::path& cache_dir);

// An entry is an icon of a few kilobytes or a name with one; a file larger than this is not one.
inline constexpr std::size_t MAX_ENTRY_BYTES = std::size_t{8} << 20;

// The file's bytes when it holds an entry: readable, not empty, not oversized. Reading marks the
// entry as used, so that the size cap removes it last.
std::optional<std::string> read_entry(const std::filesystem::path& file);

// Puts the bytes in place whole: written to a temporary file in the same folder, then renamed
// over the name, so a reader or a crash never meets half an entry. False when that fails.
// When the folder's entries pass `cap` bytes, the least recently used go (see prune).
bool store_entry(const std::filesystem::path& file, std::string_view bytes, std::uint64_t cap = MAX_FOLDER_BYTES);

}  // namespace voxtrel::cache
