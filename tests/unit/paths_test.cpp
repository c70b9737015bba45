#include "paths.hpp"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

using namespace voxtrel;

namespace {

// Sets (or with nullptr unsets) environment variables for one scope.
struct Environment {
  std::map<std::string, std::optional<std::string>> saved;
  void set(const char* name, const char* value) {
    if (!saved.count(name)) saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Environment() {
    for (const auto& [name, value] : saved) value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
  }
};

}  // namespace

TEST(Paths, CacheAndDataFoldersFollowXdgThenHome) {
  struct Case {
    const char *xdg_cache, *xdg_data, *home;
    std::optional<std::filesystem::path> cache, data;
  } cases[] = {
      {"/x/cache", "/x/data", "/home/u", "/x/cache/co.bimo.voxtrel", "/x/data/co.bimo.voxtrel"},
      {nullptr, nullptr, "/home/u", "/home/u/.cache/co.bimo.voxtrel", "/home/u/.local/share/co.bimo.voxtrel"},
      {"relative/cache", "", "/home/u", "/home/u/.cache/co.bimo.voxtrel", "/home/u/.local/share/co.bimo.voxtrel"},
      {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
      {"/x/cache", nullptr, nullptr, "/x/cache/co.bimo.voxtrel", std::nullopt},
  };
  for (const auto& c : cases) {
    Environment env;
    env.set("XDG_CACHE_HOME", c.xdg_cache);
    env.set("XDG_DATA_HOME", c.xdg_data);
    env.set("HOME", c.home);
    EXPECT_EQ(paths::app_cache_dir(), c.cache);
    EXPECT_EQ(paths::app_data_dir(), c.data);
  }
}
