#include "sim/android/commands.hpp"

namespace voxtrel::sim::android {

namespace {

void run_getprop(const PhoneState& state, const Words& words, Output& output) {
  if (words.size() == 1) {
    for (const auto& [name, value] : state.props) output.out("[" + name + "]: [" + value + "]\n");
    return;
  }
  const auto it = state.props.find(words[1]);
  output.out((it != state.props.end() ? it->second : words.size() > 2 ? words[2] : std::string()) + "\n");
}

void run_echo(const Words& words, Output& output) {
  std::string line;
  for (std::size_t i = 1; i < words.size(); ++i) line += (i > 1 ? " " : "") + words[i];
  output.out(line + "\n");
}

void run_one(PhoneState& state, const Words& words, Output& output) {
  output.exit_code = 0;
  const std::string& program = words[0];
  if (program == "getprop") {
    run_getprop(state, words, output);
  } else if (program == "pm") {
    run_pm(state, Words(words.begin() + 1, words.end()), output);
  } else if (program == "cmd" && words.size() > 1 && words[1] == "package") {
    run_pm(state, Words(words.begin() + 2, words.end()), output);
  } else if (program == "dumpsys") {
    run_dumpsys(state, words, output);
  } else if (program == "stat") {
    run_stat(state, words, output);
  } else if (program == "echo") {
    run_echo(words, output);
  } else if (program == "true") {
  } else {
    output.err("/system/bin/sh: " + program + ": inaccessible or not found\n");
    output.exit_code = 127;
  }
}

}  // namespace

Output run_command_line(PhoneState& state, std::string_view line) {
  Output output;
  const auto commands = split_command_line(line);
  if (!commands) {
    output.err("/system/bin/sh: syntax error: " + commands.error() + "\n");
    output.exit_code = 1;
    return output;
  }
  // Like "a; b; c": every command runs, the last one's status is the line's.
  for (const Words& words : *commands) run_one(state, words, output);
  return output;
}

}  // namespace voxtrel::sim::android
