// Where the application keeps its files. The platform differences live here.
#pragma once

#include <filesystem>
#include <optional>

namespace voxtrel::paths {

// The application's cache folder (icon cache, web view cache), or none when it cannot be
// determined. Linux: $XDG_CACHE_HOME, else $HOME/.cache, joined with the application identifier.
std::optional<std::filesystem::path> app_cache_dir();

// The application's data folder (the page's storage). Linux: $XDG_DATA_HOME, else
// $HOME/.local/share, joined with the application identifier.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace voxtrel::paths
