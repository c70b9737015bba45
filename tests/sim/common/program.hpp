// What the simulator programs share around their server: the signals that stop them, how they
// fail, the line that says they are ready, and serving until told to stop.
#pragma once
#include <pthread.h>

#include <csignal>
#include <initializer_list>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace voxtrel::sim {

class Program {
public:
  // Blocks SIGTERM, SIGINT and `more` before any thread starts, so that only serve() sees them.
  // A peer that goes away is an error on its socket, not a signal that ends the program.
  Program(std::string_view name, int argc, char** argv, std::initializer_list<int> more = {})
      : name_(name), arguments_(argv + 1, static_cast<std::size_t>(argc - 1)) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    for (const int signal : more) sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  }

  std::span<char* const> arguments() const { return arguments_; }

  // Says what went wrong on standard error.
  void warn(std::string_view message) const { std::cerr << name_ << ": " << message << "\n"; }
  // Says what went wrong, and how to call the program when `usage` is given; the exit status.
  int fail(int status, std::string_view message, std::string_view usage = {}) const {
    warn(message);
    std::cerr << usage;
    return status;
  }

  // The line the tests wait for before they connect.
  static void listening(std::string_view where) { std::cout << "listening " << where << std::endl; }

  // Runs the server on a thread of its own until SIGTERM or SIGINT, handing every other signal
  // blocked above to `on_signal` meanwhile; then stops it and waits for it.
  template <class Server, class OnSignal>
  int serve(Server& server, OnSignal on_signal) const {
    std::jthread serving([&server] { server.run(); });
    for (int signal = 0; sigwait(&signals_, &signal) == 0 && signal != SIGTERM && signal != SIGINT;) on_signal(signal);
    server.stop();
    return 0;
  }
  template <class Server>
  int serve(Server& server) const {
    return serve(server, [](int) {});
  }

private:
  std::string name_;
  std::span<char* const> arguments_;
  sigset_t signals_;
};

}  // namespace voxtrel::sim
