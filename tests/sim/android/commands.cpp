#include "sim/android/commands.hpp"

#include "sim/android/toybox.hpp"

#include <algorithm>

namespace voxtrel::sim::android {

namespace {

// The programs a phone of this API level lacks, by AOSP's "Android's shell and utilities" notes:
// Android 5's toolbox has no stat (toybox came with Android 6), and base64 came with Android 7's
// toybox. dd is there on every release.
bool lacks(const PhoneState& state, std::string_view program) {
  if (program == "base64") return state.sdk < 24;
  if (program == "stat") return state.sdk < 23;
  return false;
}

void not_found(std::string_view program, Output& output) {
  output.err("/system/bin/sh: " + std::string(program) + ": inaccessible or not found\n");
  output.exit_code = 127;
}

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
  } else if (program == "cmd" && words.size() > 1 && words[1] == "package" && state.sdk >= 24) {
    // cmd came with Android 7 (frameworks/native cmds/cmd); before, the shell finds no such program.
    run_package_command(state, Words(words.begin() + 2, words.end()), output);
  } else if (program == "am") {
    run_am(state, Words(words.begin() + 1, words.end()), output);
  } else if (program == "dumpsys") {
    run_dumpsys(state, words, output);
  } else if (program == "stat") {
    run_stat(state, words, output);
  } else if (program == "ls" && state.sdk < 23) {
    run_toolbox_ls(state, words, output);
  } else if (program == "echo") {
    run_echo(words, output);
  } else if (program == "true") {
  } else {
    not_found(program, output);
  }
}

// Every path the phone's shell can see: the packages' files, their splits and folders, and the
// scenario's own files.
std::vector<std::string> visible_files(const PhoneState& state) {
  std::vector<std::string> files;
  for (const Package& p : state.packages) {
    files.push_back(p.path);
    for (const Split& split : p.splits) files.push_back(p.split_path(split));
  }
  for (const auto& [path, size] : state.files) files.push_back(path);
  return files;
}

// The pipeline with its patterns expanded, as the shell does before any program runs.
Pipeline expanded(const PhoneState& state, const Pipeline& pipeline) {
  const bool patterns = std::ranges::any_of(pipeline, [](const Words& words) {
    return std::ranges::any_of(words, [](const std::string& w) { return w.find(glob_star) != std::string::npos; });
  });
  if (!patterns) return pipeline;
  const auto files = visible_files(state);
  Pipeline out;
  for (const Words& words : pipeline) out.push_back(expand_globs(words, files));
  return out;
}

// The local files behind the phone paths among the pipeline's words.
BackedFiles backed_files(const PhoneState& state, const Pipeline& pipeline) {
  std::vector<std::string_view> paths;
  for (const Words& words : pipeline)
    for (const std::string& word : words) {
      const std::string_view path =
          words[0] == "dd" && word.starts_with("if=") ? std::string_view(word).substr(3) : word;
      if (path.starts_with('/')) paths.push_back(path);
    }
  BackedFiles files;
  if (paths.empty()) return files;
  for (const Package& p : state.packages) {
    if (p.apk && std::ranges::find(paths, p.path) != paths.end()) files.emplace(p.path, *p.apk);
    for (const Split& split : p.splits)
      if (split.apk && std::ranges::find(paths, p.split_path(split)) != paths.end())
        files.emplace(p.split_path(split), *split.apk);
  }
  return files;
}

}  // namespace

Output run_command_line(PhoneState& state, std::string_view line, std::mutex* state_lock) {
  auto locked = [state_lock](auto&& work) {
    std::unique_lock<std::mutex> lock;
    if (state_lock) lock = std::unique_lock(*state_lock);
    return work();
  };
  Output output;
  const auto pipelines = split_command_line(line);
  if (!pipelines) {
    output.err("/system/bin/sh: syntax error: " + pipelines.error() + "\n");
    output.exit_code = 1;
    return output;
  }
  // Like "a; b; c": every pipeline runs, the last one's status is the line's.
  std::size_t budget = max_reply_bytes;
  for (const Pipeline& written : *pipelines) {
    const Pipeline pipeline = locked([&] { return expanded(state, written); });
    if (const auto missing = std::ranges::find_if(pipeline, [&](const Words& words) { return lacks(state, words[0]); });
        missing != pipeline.end()) {
      // The shell's message goes to the command's stderr, redirections and all.
      if (std::ranges::find(*missing, std::string(quiet_stderr)) == missing->end()) not_found((*missing)[0], output);
      output.exit_code = 127;
      continue;
    }
    const auto builtin = std::ranges::find_if(pipeline, [](const Words& words) { return !runs_on_toybox(words[0]); });
    if (builtin == pipeline.end()) {
      const BackedFiles files = locked([&] { return backed_files(state, pipeline); });
      if (!run_toybox_pipeline(pipeline, files, budget, output)) break;  // stopped: so is the line
    } else if (pipeline.size() == 1) {
      Words words = pipeline[0];
      if (std::erase(words, std::string(quiet_stderr)) == 0) {
        locked([&] { run_one(state, words, output); });
      } else {
        Output inner;
        locked([&] { run_one(state, words, inner); });
        for (auto& chunk : inner.chunks)
          if (chunk.stream == Output::Stream::out) output.out(chunk.text);
        output.exit_code = inner.exit_code;
      }
    } else if (builtin == pipeline.begin() && std::none_of(pipeline.begin() + 1, pipeline.end(), [](const Words& words) {
                 return !runs_on_toybox(words[0]);
               })) {
      // A phone command (dumpsys, pm) piped into the userland: its output is the first program's input.
      Words words = pipeline[0];
      const bool quiet = std::erase(words, std::string(quiet_stderr)) > 0;
      Output inner;
      locked([&] { run_one(state, words, inner); });
      std::string piped;
      for (auto& chunk : inner.chunks) {
        if (chunk.stream == Output::Stream::out) piped += chunk.text;
        else if (!quiet) output.err(chunk.text);
      }
      const Pipeline rest(pipeline.begin() + 1, pipeline.end());
      const BackedFiles files = locked([&] { return backed_files(state, rest); });
      if (!run_toybox_pipeline(rest, files, budget, output, max_pipeline_time, piped)) break;
    } else {
      // Not a phone's limit but this simulator's: say so rather than print something made up.
      output.err("/system/bin/sh: " + (*builtin)[0] + ": the simulated phone pipes phone commands only into tail, head, "
                 "base64, cat, grep and date\n");
      output.exit_code = 127;
    }
  }
  return output;
}

}  // namespace voxtrel::sim::android
