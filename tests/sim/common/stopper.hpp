// Tells every connection thread that a simulator is stopping and cuts short their waits.
#pragma once
#include "sim/common/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace voxtrel::sim {

class Stopper {
public:
  Stopper() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_ = Fd(fds[0]);
      write_ = Fd(fds[1]);
    }
  }
  bool ready() const { return bool(read_); }
  int fd() const { return read_.get(); }
  void stop() {
    const char byte = 0;
    [[maybe_unused]] auto written = ::write(write_.get(), &byte, 1);
  }
  bool stopped() const { return !sleep(std::chrono::nanoseconds(0)); }
  // False when stopped before the time ran out. To the nanosecond: icon latencies are a few ms.
  bool sleep(std::chrono::nanoseconds time) const {
    pollfd fd{read_.get(), POLLIN, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((time - seconds).count())};
    return ::ppoll(&fd, 1, &wait, nullptr) == 0;
  }

private:
  Fd read_, write_;
};

}  // namespace voxtrel::sim
