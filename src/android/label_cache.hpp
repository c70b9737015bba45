// Android names and icons kept on this computer: one small JSON file an app and package file,
// written whole, pruned with the other cache entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "android/file_ranges.hpp"
#include "android/labels.hpp"
#include "cache/cache.hpp"

namespace voxtrel::android {

// Named by everything that can change what is shown: the package, its file and that file's size
// and time, and the language the name was read in.
std::filesystem::path label_cache_file(const std::filesystem::path& folder, const LabelRequest& app,
                                       const FileIdentity& identity, std::string_view locale);
// The entry, when it is whole and well formed (its icon a data URL of an image). Entries written
// before names were cleaned and icons bounded are read as they would be written now.
std::optional<Label> read_cached_label(const std::filesystem::path& file);
// Past `cap` bytes in the folder the least recently used entries go (cache::store_entry).
bool store_label(const std::filesystem::path& file, const Label& label, std::uint64_t cap = cache::MAX_FOLDER_BYTES);

// The icon's data URL, or "" when it is larger than cache::MAX_ICON_URL_BYTES: the page shows
// its placeholder instead. (Scaling a bitmap down would need an image decoder the core lacks.)
std::string bounded_icon(std::string data_url);

}  // namespace voxtrel::android
