// The phone on a TCP port, as a phone with wireless debugging is: one thread per connection,
// each driving its own Session over the shared Device.
#pragma once
#include "sim/android/device.hpp"
#include "sim/common/connections.hpp"
#include "sim/common/fd.hpp"
#include "sim/common/stopper.hpp"

#include <cstdint>
#include <expected>
#include <string>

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
  void stop() { stopper_.stop(); }

private:
  void serve(Fd socket);

  Device& device_;
  Stopper stopper_;
  Fd listener_;
  Connections connections_{stopper_, [this](Fd socket) { serve(std::move(socket)); }};
};

}  // namespace voxtrel::sim::android
