// Android names and icons kept on this computer: one small JSON file an app and package file,
// written whole, pruned with the other cache entries.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "android/file_ranges.hpp"
#include "android/labels.hpp"

namespace voxtrel::android {

// Named by everything that can change what is shown: the package, its file and that file's size
// and time, and the language the name was read in.
std::filesystem::path label_cache_file(const std::filesystem::path& folder, const LabelRequest& app,
                                       const FileIdentity& identity, std::string_view locale);
// The entry, when it is whole and well formed (its icon a data URL of an image).
std::optional<Label> read_cached_label(const std::filesystem::path& file);
bool store_label(const std::filesystem::path& file, const Label& label);

}  // namespace voxtrel::android
