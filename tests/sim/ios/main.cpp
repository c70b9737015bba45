// voxtrel-ios-sim: simulated iPhones behind a usbmuxd-protocol Unix socket. Prints
// "listening PATH" once ready; stops on SIGTERM or SIGINT. SIGUSR1 plays the user tapping Trust
// on every phone of the scenario that waits for it.
#include "sim/ios/options.hpp"
#include "sim/ios/scenario.hpp"
#include "sim/ios/server.hpp"

#include <csignal>
#include <iostream>

using namespace voxtrel::sim::ios;

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const auto options = parse_options(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!options) {
    std::cerr << "voxtrel-ios-sim: " << options.error() << "\n" << usage;
    return 2;
  }
  auto phones = options->scenario ? load_scenario_file(*options->scenario) : default_phones();
  if (!phones) {
    std::cerr << "voxtrel-ios-sim: " << phones.error() << "\n";
    return 2;
  }
  Log log(options->log);
  auto server = Server::create(std::move(*phones), log);
  if (!server) {
    std::cerr << "voxtrel-ios-sim: " << server.error() << "\n";
    return 1;
  }
  if (options->pair_dir) {
    if (auto saved = (*server)->save_pair_records(*options->pair_dir); !saved) {
      std::cerr << "voxtrel-ios-sim: " << saved.error() << "\n";
      return 1;
    }
  }
  if (auto listening = (*server)->listen(options->socket); !listening) {
    std::cerr << "voxtrel-ios-sim: " << listening.error() << "\n";
    return 1;
  }
  std::cout << "listening " << options->socket.string() << std::endl;
  std::jthread serving([&server] { (*server)->run(); });
  for (int signal = 0; sigwait(&signals, &signal) == 0 && signal == SIGUSR1;) {
    if (auto granted = (*server)->grant_pending_trust(options->pair_dir); !granted)
      std::cerr << "voxtrel-ios-sim: " << granted.error() << "\n";
  }
  (*server)->stop();
  return 0;
}
