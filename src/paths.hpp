// What the program reads of the user's environment: where it keeps its files and the user's
// language. The platform differences live here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace voxtrel::paths {

// The application's cache folder (icon cache, web view cache), or none when it cannot be
// determined. Linux: $XDG_CACHE_HOME, else $HOME/.cache, joined with the application identifier.
std::optional<std::filesystem::path> app_cache_dir();

// The application's data folder (the page's storage). Linux: $XDG_DATA_HOME, else
// $HOME/.local/share, joined with the application identifier.
std::optional<std::filesystem::path> app_data_dir();

// The user's language, as the locale settings name it ("de_DE.UTF-8"), or "" when none is set.
// Linux: the locale variables in POSIX order of precedence.
std::string user_locale();

}  // namespace voxtrel::paths
