// The phone on a TCP port, as a phone with wireless debugging is: one thread per connection,
// each driving its own Session over the shared Device.
#pragma once
#include "sim/android/device.hpp"
#include "sim/android/fd.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voxtrel::sim::android {

class Daemon {
public:
  explicit Daemon(Device& device);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Binds 127.0.0.1:port (0 picks a free one) and gives the port bound.
  std::expected<std::uint16_t, std::string> listen(std::uint16_t port);
  // Serves until stop(); returns after every connection has ended.
  void run();
  // From any thread.
  void stop();

private:
  struct Connection {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void serve(Fd socket);
  void reap(bool all);

  Device& device_;
  Fd listener_;
  Fd stop_read_, stop_write_;
  std::mutex mutex_;
  std::vector<Connection> connections_;
};

}  // namespace voxtrel::sim::android
