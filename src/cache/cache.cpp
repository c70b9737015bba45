#include "cache/cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>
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

namespace {

using Clock = std::chrono::system_clock;

struct Found {
  std::string name;
  Clock::time_point modified;
  std::uint64_t bytes;
};

// What this process has counted of each folder it stores into, between full counts.
struct Usage {
  std::uint64_t bytes = 0;
  unsigned stores = 0;
};
std::mutex usage_lock;
std::map<std::string, Usage, std::less<>> usage;  // by folder; one a kind of entry

// The age pruning and the cap in one pass over the folder. The caller holds usage_lock.
std::uint64_t sweep(const std::filesystem::path& folder, Clock::time_point now, std::uint64_t cap) {
  // POSIX calls relative to the open folder: entries are judged by their own times (lstat) and
  // removed with unlink, so a link is never followed and a subfolder is never emptied.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dir_fd), ::closedir);
  if (!dir) {
    ::close(dir_fd);
    return 0;
  }
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  std::vector<Found> kept;
  std::uint64_t total = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    auto modified = Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    if (modified <= now && now - modified > MAX_AGE && ::unlinkat(dir_fd, entry->d_name, 0) == 0) continue;
    const auto bytes = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    kept.push_back({std::string(name), modified, bytes});
    total += bytes;
  }
  if (total <= cap) return total;
  // Least recently used first; the name settles ties so that the order does not depend on the
  // folder's listing.
  std::ranges::sort(
      kept, [](const Found& a, const Found& b) { return std::tie(a.modified, a.name) < std::tie(b.modified, b.name); });
  const std::uint64_t goal = pruned_bytes(cap);
  for (const Found& f : kept) {
    if (total <= goal) break;
    if (::unlinkat(dir_fd, f.name.c_str(), 0) == 0) total -= f.bytes;
  }
  return total;
}

}  // namespace

std::uint64_t prune(const std::filesystem::path& folder) { return prune(folder, Clock::now()); }

void prune_all(const std::filesystem::path& cache_dir) {
  for (std::string_view kind : FOLDERS) prune(cache_dir / kind);
}

std::uint64_t prune(const std::filesystem::path& folder, Clock::time_point now, std::uint64_t cap) {
  std::lock_guard hold(usage_lock);
  const std::uint64_t left = sweep(folder, now, cap);
  usage[folder.string()] = Usage{left, 0};
  return left;
}

std::optional<std::string> read_entry(const std::filesystem::path& file) {
  auto bytes = read_small_file(file, MAX_ENTRY_BYTES, file.string());
  if (!bytes || bytes->empty()) return std::nullopt;
  // Used now: the cap removes it last. Only the modification time is kept per file by every
  // file system and mount option (atime often is not).
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  return std::move(*bytes);
}

bool store_entry(const std::filesystem::path& file, std::string_view bytes, std::uint64_t cap) {
  struct stat before {};
  const std::uint64_t replaced =
      ::lstat(file.c_str(), &before) == 0 && S_ISREG(before.st_mode) ? static_cast<std::uint64_t>(before.st_size) : 0;
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool all = write_all(fd, bytes).has_value();
  // No fsync: a cache entry lost to a power cut is fetched again; an empty one counts as missing.
  const bool written = ::close(fd) == 0 && all;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // A running count, so that the folder is listed only when it may have passed the cap (or
  // after RECOUNT_STORES stores, or at the first store of this process).
  const std::filesystem::path folder = file.parent_path();
  std::lock_guard hold(usage_lock);
  auto [it, first] = usage.try_emplace(folder.string());
  Usage& u = it->second;
  u.bytes = u.bytes + bytes.size() - std::min(replaced, u.bytes + bytes.size());
  if (first || u.bytes > cap || ++u.stores >= RECOUNT_STORES) u = Usage{sweep(folder, Clock::now(), cap), 0};
  return true;
}

}  // namespace voxtrel::cache
