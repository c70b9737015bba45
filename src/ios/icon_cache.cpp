#include "ios/icon_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <openssl/evp.h>

namespace voxtrel::ios {

std::filesystem::path icon_cache_file(const std::filesystem::path& folder, std::string_view bundle_id,
                                      std::string_view version) {
  std::string input;
  input.reserve(bundle_id.size() + version.size());
  input.append(bundle_id).append(version);
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  EVP_Digest(input.data(), input.size(), md.data(), &md_len, EVP_sha256(), nullptr);
  std::span<const unsigned char> digest(md.data(), md_len);

  static constexpr char HEX[] = "0123456789abcdef";
  std::string name;
  name.reserve(digest.size() * 2 + 4);
  for (unsigned char byte : digest) {
    name += HEX[byte >> 4];
    name += HEX[byte & 0x0f];
  }
  name += ".png";
  return folder / name;
}

void prune_icon_cache(const std::filesystem::path& folder) {
  prune_icon_cache(folder, std::chrono::system_clock::now());
}

void prune_icon_cache(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
  // POSIX calls relative to the open folder: entries are judged by their own times (lstat) and
  // removed with unlink, so a link is never followed and a subfolder is never emptied.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dir_fd), ::closedir);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                        nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    if (now - modified > ICON_MAX_AGE) ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

std::optional<std::string> read_cached_icon(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > MAX_CACHED_ICON)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);  // a file cut short meanwhile gives what it holds
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

bool store_icon(const std::filesystem::path& file, std::string_view png) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t at = 0; written && at < png.size();) {
    ssize_t n = ::write(fd, png.data() + at, png.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  // No fsync: a cache entry lost to a power cut is fetched again; an empty one counts as missing.
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temp.c_str(), file.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

std::string icon_data_url(std::string_view png) {
  static constexpr std::string_view PREFIX = "data:image/png;base64,";
  std::string url(PREFIX.size() + 4 * ((png.size() + 2) / 3) + 1, '\0');
  url.replace(0, PREFIX.size(), PREFIX);
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + PREFIX.size()),
                          reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
  url.resize(PREFIX.size() + static_cast<std::size_t>(n));
  return url;
}

}  // namespace voxtrel::ios
