// How long one shell command may take, on either route, and the texts of its time-outs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace voxtrel::android {

struct CommandTimes {
  // The longest silence between two pieces of output (or before the first).
  std::chrono::milliseconds quiet;
  // From the first request to the last byte; none for a command that may run as long as it
  // keeps printing.
  std::optional<std::chrono::milliseconds> overall = std::nullopt;
};

// "60 s" for whole seconds, else "1500 ms".
inline std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

inline std::string quiet_timeout_text(std::chrono::milliseconds quiet) {
  return "the phone's command printed nothing for " + duration_text(quiet);
}

inline std::string overall_timeout_text(std::chrono::milliseconds overall) {
  return "the phone's command did not finish within " + duration_text(overall);
}

}  // namespace voxtrel::android
