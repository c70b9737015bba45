// voxtrel-android-sim: a scripted Android phone on a TCP port, for `adb connect` and for
// clients that talk to phones directly. Prints "listening PORT" once ready, then one line per
// event ("event signature-accepted", ...); stops on SIGTERM or SIGINT.
#include "sim/android/daemon.hpp"
#include "sim/android/options.hpp"
#include "sim/android/scenario.hpp"

#include <csignal>
#include <iostream>
#include <mutex>

using namespace voxtrel::sim::android;

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const auto options = parse_options(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!options) {
    std::cerr << "voxtrel-android-sim: " << options.error() << "\n" << usage;
    return 2;
  }
  auto state = options->scenario ? load_scenario_file(*options->scenario) : default_phone();
  if (!state) {
    std::cerr << "voxtrel-android-sim: " << state.error() << "\n";
    return 2;
  }
  for (const auto& [start, late] : options->latency) state->latency[start] = late;
  std::mutex out;
  Device device(options->device, std::move(*state), [&out](std::string_view what) {
    std::lock_guard lock(out);
    std::cout << "event " << what << std::endl;
  });
  Daemon daemon(device);
  const auto port = daemon.listen(options->port);
  if (!port) {
    std::cerr << "voxtrel-android-sim: " << port.error() << "\n";
    return 1;
  }
  {
    std::lock_guard lock(out);
    std::cout << "listening " << *port << std::endl;
  }
  std::jthread server([&daemon] { daemon.run(); });
  int signal = 0;
  sigwait(&stop_signals, &signal);
  daemon.stop();
  return 0;
}
