#include "android/server/tcp.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace voxtrel::android {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes; false on time-out.
Result<bool> wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

}  // namespace

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpSocket::~TcpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<TcpSocket> tcp_connect(const TcpAddress& to, Millis limit, std::string_view timeout_text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(to.port);
  if (::inet_pton(AF_INET, to.host.c_str(), &address.sin_addr) != 1)
    return std::unexpected("not an IPv4 address: " + to.host);
  TcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return std::unexpected(os_error(errno));
  int one = 1;
  ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto deadline = Clock::now() + limit;
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(os_error(errno));
    auto ready = wait_ready(s.fd(), POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(std::string(timeout_text));
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return std::unexpected(os_error(error));
  }
  return s;
}

Result<void> write_all(const TcpSocket& s, std::string_view bytes, Millis limit, std::string_view timeout_text) {
  auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    ssize_t n = ::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error(errno));
    auto ready = wait_ready(s.fd(), POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(std::string(timeout_text));
  }
  return {};
}

Result<std::size_t> read_some(const TcpSocket& s, std::span<char> into, Millis limit, std::string_view timeout_text) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    ssize_t n = ::recv(s.fd(), into.data(), into.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error(errno));
    auto ready = wait_ready(s.fd(), POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(std::string(timeout_text));
  }
}

Result<void> read_exact(const TcpSocket& s, std::span<char> into, Millis limit, std::string_view timeout_text,
                        std::string_view closed_text) {
  auto deadline = Clock::now() + limit;
  while (!into.empty()) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    auto n = read_some(s, into, left < Millis(0) ? Millis(0) : left, timeout_text);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(std::string(closed_text));
    into = into.subspan(*n);
  }
  return {};
}

}  // namespace voxtrel::android
