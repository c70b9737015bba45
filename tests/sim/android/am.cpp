// am get-current-user: the user in the foreground.
//
// It came with Android 7: Am.java of Android 6 dispatches set-inactive, get-inactive and
// send-trim-memory but no get-current-user; Android 7's has it (runGetCurrentUser prints the
// current user's id), and from Android 8 ActivityManagerShellCommand answers it (am is then
// `cmd activity`), printing the id and a newline with status 0. An older am (BaseCommand.showError)
// prints its usage, an empty line and "Error: unknown command '...'" to stderr, and exits 0.
#include "sim/android/commands.hpp"

namespace voxtrel::sim::android {

void run_am(const PhoneState& state, const Words& words, Output& output) {
  const std::string op = words.empty() ? std::string() : words[0];
  if (op == "get-current-user") {
    if (state.sdk >= 24) {
      output.out(std::to_string(state.current_user) + "\n");
    } else {
      // The usage is cut here to its first line.
      output.err("usage: am [subcommand] [options]\n\nError: unknown command 'get-current-user'\n");
    }
    return;
  }
  // Not a phone's limit but this simulator's: say so rather than print something made up.
  output.err("/system/bin/sh: am: the simulated phone answers only am get-current-user\n");
  output.exit_code = 127;
}

}  // namespace voxtrel::sim::android
