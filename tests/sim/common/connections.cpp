#include "sim/common/connections.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace voxtrel::sim {

void Connections::run(const Fd& listener) {
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stopper_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    Fd working(::fcntl(client.get(), F_DUPFD_CLOEXEC, 0));
    if (!working) continue;
    reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // The original outlives the thread (a Connection's members end in reverse order).
    const int original = client.get();
    connections_.push_back({std::move(client), std::jthread([this, done, original, fd = std::move(working)]() mutable {
                              serve_(std::move(fd));
                              // The original is still open here: the peer must see the end now.
                              ::shutdown(original, SHUT_RDWR);
                              *done = true;
                            }),
                            done});
  }
  reap(true);
}

void Connections::reap(bool all) {
  std::vector<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    auto split = std::partition(connections_.begin(), connections_.end(),
                                [all](const Connection& c) { return !all && !c.done->load(); });
    // A thread blocked on its peer (a stalled reply, a Listen) wakes when its socket shuts.
    if (all)
      for (auto it = split; it != connections_.end(); ++it) ::shutdown(it->socket.get(), SHUT_RDWR);
    std::move(split, connections_.end(), std::back_inserter(finished));
    connections_.erase(split, connections_.end());
  }
  // Joined outside the lock: the jthreads' destructors wait for them.
}

}  // namespace voxtrel::sim
