// The phone's real userland for the commands that read files: tail, head, base64, cat, grep and date run as
// Debian's toybox (dd as coreutils', which Debian's toybox lacks), the userland Android phones ship, so a command line
// that works against the simulator works on a phone, down to its error messages and its exit statuses.
#pragma once
#include "sim/android/output.hpp"
#include "sim/android/shell_words.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace voxtrel::sim::android {

// What one command line's real programs may print, stdout and stderr together: a test cannot
// make the simulator hold more.
inline constexpr std::size_t max_reply_bytes = 64 * 1024 * 1024;
// A pipeline that runs longer (`tail -f`) is stopped.
inline constexpr std::chrono::seconds max_pipeline_time{60};

bool runs_on_toybox(std::string_view program);

// The one redirection the phone's command lines use: a command's stderr thrown away.
inline constexpr std::string_view quiet_stderr = "2>/dev/null";

// Phone paths the programs may read, each with the file on this computer that backs it.
using BackedFiles = std::unordered_map<std::string, std::string>;

// Runs each command of the pipeline as `toybox WORDS...`, all at once, joined by pipes as a shell
// joins them. A word that is a path in `files` becomes its local file; any other word with a '/'
// becomes a path that does not exist, and the programs run in an empty folder, so nothing else on
// this computer is in reach. The last command's stdout and every command's stderr go to `output`
// (toybox's messages naming the phone's paths again); the exit status is the last command's.
// `budget` is what the command line may still print, and what this pipeline prints is taken off
// it. Returns false when the pipeline was stopped, for printing past the budget or for running
// past `time_limit` (a line on stderr says which), so the rest of the line should not run.
// `input` is what the first program reads (an earlier command's output), else nothing.
bool run_toybox_pipeline(const Pipeline& pipeline, const BackedFiles& files, std::size_t& budget, Output& output,
                         std::chrono::milliseconds time_limit = max_pipeline_time, std::string_view input = {});

}  // namespace voxtrel::sim::android
