// How long one shell command may take, on either route, and the texts of its time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::android {

// Which of the phone's services runs a command line. The shell speaks text: phones from before
// Android 7 run it through a terminal that turns "\n" into "\r\n". exec (Android 5 and later,
// adbd's "exec:" service, what `adb exec-out` uses) runs `sh -c` with no terminal, so its bytes
// arrive as printed; stderr is mixed into them, so its command lines send stderr elsewhere.
enum class Service { shell, exec };

inline constexpr std::string_view EXEC_PREFIX = "exec:";

struct CommandTimes {
  // The longest silence between two pieces of output (or before the first).
  std::chrono::milliseconds quiet;
  // From the first request to the last byte; none for a command that may run as long as it
  // keeps printing.
  std::optional<std::chrono::milliseconds> overall = std::nullopt;
  // Asked at least every GIVE_WAY_CHECK while the commands run on USB, where the phone serves
  // one operation at a time: true ends them at once with GIVEN_WAY_TEXT, so that another
  // operation waiting for the phone gets it (a background reading gives way to a deletion).
  std::function<bool()> give_way = nullptr;
};

inline constexpr std::chrono::milliseconds GIVE_WAY_CHECK{100};
inline const std::string GIVEN_WAY_TEXT = "stopped to let another operation use the phone";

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

// No listing or uninstall prints anywhere near this; a phone that does is misbehaving. The cap
// holds for all the commands of one request together, whichever route carries them.
inline constexpr std::size_t MAX_SHELL_OUTPUT = std::size_t{64} << 20;

// "64 MiB" for whole mebibytes, else "1000 bytes".
inline std::string output_cap_text(std::size_t cap) {
  const std::string size = cap % (std::size_t{1} << 20) == 0 && cap > 0 ? std::to_string(cap >> 20) + " MiB"
                                                                        : std::to_string(cap) + " bytes";
  return "the phone's command printed more than " + size;
}

}  // namespace voxtrel::android
