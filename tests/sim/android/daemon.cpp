#include "sim/android/daemon.hpp"

#include "sim/android/session.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace voxtrel::sim::android {

namespace {

// Past this much unsent output the connection stops reading, so a host that never reads
// cannot make the phone buffer without end.
constexpr std::size_t output_high_water = 4 * 1024 * 1024;

int poll_timeout(const Session& session) {
  const auto at = session.wakeup();
  if (!at) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Session::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

Daemon::Daemon(Device& device) : device_(device) {}

Daemon::~Daemon() {
  stop();
  connections_.end();
}

std::expected<std::uint16_t, std::string> Daemon::listen(std::uint16_t port) {
  if (!stopper_.ready()) return std::unexpected("cannot make the stop pipe");
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket.get(), 16) != 0)
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  socklen_t length = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  listener_ = std::move(socket);
  return ntohs(address.sin_port);
}

void Daemon::run() { connections_.run(listener_); }

void Daemon::serve(Fd socket) {
  const int on = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  device_.event("connection");
  Session session(device_);
  std::string pending;
  std::size_t sent = 0;
  char buffer[64 * 1024];
  LinkRate link(device_.config().link_rate);
  for (;;) {
    pending += session.take_output();
    const std::size_t may_send = link.allowed();
    const bool has_output = sent < pending.size() && may_send > 0;
    if (session.closed() && !has_output) break;
    short events = has_output ? POLLOUT : 0;
    if (!session.closed() && pending.size() - sent < output_high_water) events |= POLLIN;
    pollfd fds[2] = {{socket.get(), events, 0}, {stopper_.fd(), POLLIN, 0}};
    int timeout = poll_timeout(session);
    if (sent < pending.size() && may_send == 0) timeout = timeout < 0 ? 1 : std::min(timeout, 1);  // the link's next byte
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents & POLLOUT) {
      const auto n = ::send(socket.get(), pending.data() + sent, std::min(pending.size() - sent, may_send),
                            MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        link.used(static_cast<std::size_t>(n));
      }
      if (sent == pending.size()) {
        pending.clear();
        sent = 0;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const auto n = ::recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) session.receive(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    session.tick();
  }
  device_.event(session.closed() ? "disconnection " + session.close_reason() : "disconnection");
}

}  // namespace voxtrel::sim::android
