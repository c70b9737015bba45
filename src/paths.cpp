#include "paths.hpp"

#include <cstdlib>
#include <string_view>

#include "identity.hpp"

namespace voxtrel::paths {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // Relative values are invalid for the XDG variables and for HOME alike.
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_dir(const char* xdg_variable, std::string_view home_relative) {
  if (auto dir = env_path(xdg_variable)) return *dir;
  if (auto home = env_path("HOME")) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

#ifdef __APPLE__
std::optional<std::filesystem::path> app_cache_dir() {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return *home / "Library/Caches" / identity::APP_ID;
}

std::optional<std::filesystem::path> app_data_dir() {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return *home / "Library/Application Support" / identity::APP_ID;
}
#else
std::optional<std::filesystem::path> app_cache_dir() {
  auto dir = user_dir("XDG_CACHE_HOME", ".cache");
  if (!dir) return std::nullopt;
  return *dir / identity::APP_ID;
}

std::optional<std::filesystem::path> app_data_dir() {
  auto dir = user_dir("XDG_DATA_HOME", ".local/share");
  if (!dir) return std::nullopt;
  return *dir / identity::APP_ID;
}
#endif

std::string user_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace voxtrel::paths
