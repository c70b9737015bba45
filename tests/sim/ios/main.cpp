// voxtrel-ios-sim: simulated iPhones behind a usbmuxd-protocol Unix socket. Prints
// "listening PATH" once ready; stops on SIGTERM or SIGINT. SIGUSR1 plays the user tapping Trust
// on every phone of the scenario that waits for it.
#include "sim/common/program.hpp"
#include "sim/ios/options.hpp"
#include "sim/ios/scenario.hpp"
#include "sim/ios/server.hpp"

using namespace voxtrel::sim::ios;

int main(int argc, char** argv) {
  const voxtrel::sim::Program program("voxtrel-ios-sim", argc, argv, {SIGUSR1});
  const auto options = parse_options(program.arguments());
  if (!options) return program.fail(2, options.error(), usage);
  auto phones = options->scenario ? load_scenario_file(*options->scenario) : default_phones();
  if (!phones) return program.fail(2, phones.error());
  Log log(options->log);
  auto server = Server::create(std::move(*phones), log);
  if (!server) return program.fail(1, server.error());
  if (options->pair_dir)
    if (auto saved = (*server)->save_pair_records(*options->pair_dir); !saved) return program.fail(1, saved.error());
  if (auto listening = (*server)->listen(options->socket); !listening) return program.fail(1, listening.error());
  program.listening(options->socket.string());
  return program.serve(**server, [&](int) {
    if (auto granted = (*server)->grant_pending_trust(options->pair_dir); !granted) program.warn(granted.error());
  });
}
