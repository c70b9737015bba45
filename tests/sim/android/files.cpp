#include "sim/android/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace voxtrel::sim::android {

std::optional<PhoneFile> find_file(const PhoneState& state, std::string_view path) {
  for (const Package& p : state.packages) {
    if (p.path == path) return PhoneFile{p.path, p.file_size, p.apk, p.recv_failure, p.recv_cut};
    for (const Split& split : p.splits)
      if (p.split_path(split) == path) return PhoneFile{std::string(path), split.size, split.apk, p.recv_failure, p.recv_cut};
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_file(const PhoneFile& file, std::uint64_t offset, std::uint64_t length) {
  if (offset >= file.size) return std::string();
  length = std::min(length, file.size - offset);
  std::string out(length, '\0');
  if (file.local) {
    const int fd = ::open(file.local->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::strerror(errno));
    const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    const int error = errno;
    ::close(fd);
    if (n < 0) return std::unexpected(std::strerror(error));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Made-up bytes: a xorshift stream seeded by the path, restarted every 8 bytes so any range
  // can be read on its own.
  std::uint64_t seed = 1469598103934665603ull;
  for (char c : file.path) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  for (std::uint64_t i = 0; i < length; ++i) {
    const std::uint64_t at = offset + i;
    std::uint64_t x = seed ^ ((at / 8) * 0x9E3779B97F4A7C15ull);
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> (8 * (at % 8)));
  }
  return out;
}

std::expected<std::string, std::string> read_whole(const PhoneFile& file, std::uint64_t cap) {
  if (file.size > cap) return std::unexpected("file too large");
  return read_file(file, 0, file.size);
}

}  // namespace voxtrel::sim::android
