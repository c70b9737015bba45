#include "ios/icon_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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

}  // namespace voxtrel::ios
