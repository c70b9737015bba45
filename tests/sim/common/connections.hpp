// A simulator's listening socket served with one thread per connection, as a phone daemon or
// usbmuxd serves theirs: the thread runs the simulator's handler and ends with the connection.
#pragma once
#include "sim/common/fd.hpp"
#include "sim/common/stopper.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace voxtrel::sim {

class Connections {
public:
  // Runs on the connection's own thread with a duplicate of the accepted socket: the original
  // stays here, so that end() can shut it down under a handler blocked on it. The connection
  // is shut down once the handler returns.
  using Serve = std::function<void(Fd)>;

  Connections(const Stopper& stopper, Serve serve) : stopper_(stopper), serve_(std::move(serve)) {}
  ~Connections() { end(); }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Accepts on `listener` until the stopper stops; returns after every connection has ended.
  void run(const Fd& listener);
  // Shuts every connection down and waits for its thread.
  void end() { reap(true); }

private:
  struct Connection {
    Fd socket;  // declared first: closed only after the thread has been joined
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap(bool all);

  const Stopper& stopper_;
  Serve serve_;
  std::mutex mutex_;
  std::vector<Connection> connections_;
};

}  // namespace voxtrel::sim
