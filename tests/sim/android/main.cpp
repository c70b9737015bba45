// voxtrel-android-sim: a scripted Android phone on a TCP port, for `adb connect` and for
// clients that talk to phones directly. Prints "listening PORT" once ready, then one line per
// event ("event signature-accepted", ...); stops on SIGTERM or SIGINT.
#include "sim/android/daemon.hpp"
#include "sim/android/options.hpp"
#include "sim/android/scenario.hpp"
#include "sim/common/program.hpp"

#include <iostream>
#include <mutex>

using namespace voxtrel::sim::android;

int main(int argc, char** argv) {
  const voxtrel::sim::Program program("voxtrel-android-sim", argc, argv);
  const auto options = parse_options(program.arguments());
  if (!options) return program.fail(2, options.error(), usage);
  auto state = options->scenario ? load_scenario_file(*options->scenario) : default_phone();
  if (!state) return program.fail(2, state.error());
  for (const auto& [start, late] : options->latency) state->latency[start] = late;
  auto device_options = options->device;
  // The shell protocol and cmd came with Android 7 (adb's transport.cpp kFeatureShell2, kFeatureCmd).
  if (state->sdk < 24)
    std::erase_if(device_options.features, [](const std::string& f) { return f == "shell_v2" || f == "cmd"; });
  std::mutex out;
  Device device(device_options, std::move(*state), [&out](std::string_view what) {
    std::lock_guard lock(out);
    std::cout << "event " << what << std::endl;
  });
  Daemon daemon(device);
  const auto port = daemon.listen(options->port);
  if (!port) return program.fail(1, port.error());
  {
    std::lock_guard lock(out);
    program.listening(std::to_string(*port));
  }
  return program.serve(daemon);
}
