#include "store_links.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <thread>

#include "base/files.hpp"

extern char** environ;

namespace voxtrel::store_links {

namespace {

// The opener of the platform's default browser, looked up on the search path.
#ifdef __APPLE__
constexpr const char* OPENER = "open";
#else
constexpr const char* OPENER = "xdg-open";
#endif

constexpr std::string_view APP_STORE_HOST = "apps.apple.com";
constexpr std::string_view PLAY_HOST = "play.google.com";
constexpr std::string_view MS_STORE_HOST = "apps.microsoft.com";

bool admitted(std::string_view url) {
  const std::string app_store = "https://" + std::string(APP_STORE_HOST) + "/";
  const std::string play = "https://" + std::string(PLAY_HOST) + "/store/apps/details?id=";
  const std::string devices_app = "https://" + std::string(MS_STORE_HOST) + "/detail/9np83lwlpz9k";
  return url.starts_with(app_store) || url.starts_with(play) || url == devices_app;
}

bool allowed_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

}  // namespace

bool is_store_link(std::string_view url) {
  if (!admitted(url)) return false;
  for (unsigned char c : url)
    if (!allowed_char(c)) return false;
  return true;
}

Result<void> open_store(const std::string& url) {
  if (!is_store_link(url)) return std::unexpected("Not a store link");

  // Started directly, the address as its one argument: no shell ever reads it.
  std::array<char*, 3> argv{const_cast<char*>(OPENER), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, OPENER, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(os_error(rc));

  // Nobody waits for the opener; a small detached reaper keeps it from lingering as a zombie.
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (...) {
  }
  return {};
}

}  // namespace voxtrel::store_links
