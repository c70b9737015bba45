#include "base/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace voxtrel {

std::string os_error(int error_number) { return std::generic_category().message(error_number); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return std::unexpected(os_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_bytes, std::string_view what,
                                    bool* missing) {
  if (missing) *missing = false;
  // Non-blocking, so that a pipe under the name cannot hold the program up.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    return std::unexpected(os_error(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string data;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return data;
    data.append(chunk.data(), static_cast<std::size_t>(n));
    if (data.size() > max_bytes)
      return std::unexpected(std::string(what) + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
}

}  // namespace voxtrel
