// voxtrel-ios-sim: simulated iPhones behind a usbmuxd-protocol Unix socket. Prints
// "listening PATH" once ready; stops on SIGTERM or SIGINT.
#include "sim/ios/options.hpp"
#include "sim/ios/scenario.hpp"
#include "sim/ios/server.hpp"

#include <csignal>
#include <iostream>

using namespace voxtrel::sim::ios;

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
  int signal = 0;
  sigwait(&stop_signals, &signal);
  (*server)->stop();
  return 0;
}
