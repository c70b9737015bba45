#include "cache/cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <openssl/evp.h>

#include "base/files.hpp"
#include "base/hex.hpp"

namespace voxtrel::cache {

std::filesystem::path entry_file(const std::filesystem::path& folder, std::string_view key,
                                 std::string_view extension) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  EVP_Digest(key.data(), key.size(), md.data(), &md_len, EVP_sha256(), nullptr);
  return folder / (hex_bytes(std::span<const std::uint8_t>(md.data(), md_len)) + std::string(extension));
}

void prune(const std::filesystem::path& folder) { prune(folder, std::chrono::system_clock::now()); }

void prune_all(const std::filesystem::path& cache_dir) {
  for (std::string_view kind : FOLDERS) prune(cache_dir / kind);
}

void prune(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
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
    auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    if (now - modified > MAX_AGE) ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

std::optional<std::string> read_entry(const std::filesystem::path& file) {
  auto bytes = read_small_file(file, MAX_ENTRY_BYTES, file.string());
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

bool store_entry(const std::filesystem::path& file, std::string_view bytes) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool all = write_all(fd, bytes).has_value();
  // No fsync: a cache entry lost to a power cut is fetched again; an empty one counts as missing.
  const bool written = ::close(fd) == 0 && all;
  if (written && ::rename(temp.c_str(), file.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace voxtrel::cache
