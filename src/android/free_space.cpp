#include "android/free_space.hpp"

#include <limits>
#include <optional>

#include "android/packages.hpp"
#include "android/text.hpp"

namespace voxtrel::android {

namespace {

// "<digits>K" as a number of kibibytes in bytes; nothing for anything else or a size that does not
// fit.
std::optional<std::uint64_t> kibibytes(std::string_view word) {
  word = text::trim(word);
  if (word.size() < 2 || !word.ends_with('K')) return std::nullopt;
  word.remove_suffix(1);
  if (word.size() > 15) return std::nullopt;  // 10^15 KiB is far beyond any phone
  for (char c : word)
    if (c < '0' || c > '9') return std::nullopt;
  return text::read_decimal(word) * 1024;
}

}  // namespace

Result<FreeSpace> parse_data_free(std::string_view diskstats) {
  for (std::string_view line : text::lines(diskstats)) {
    line = text::trim(line);
    if (line.starts_with("Data-Error:"))
      return std::unexpected("the phone could not read its free space (" + std::string(text::trim(line.substr(11))) + ")");
    if (!line.starts_with("Data-Free:")) continue;
    line.remove_prefix(10);
    const auto slash = line.find('/');
    const auto total_end = line.find(" total");
    if (slash == std::string_view::npos || total_end == std::string_view::npos || total_end < slash) break;
    const auto free = kibibytes(line.substr(0, slash));
    const auto total = kibibytes(line.substr(slash + 1, total_end - slash - 1));
    if (!free || !total) break;
    return FreeSpace{*free, *total};
  }
  return std::unexpected(std::string("the phone did not say how much space is free"));
}

std::string trim_caches_command(const FreeSpace& now) {
  // The whole volume and one GiB more, in KiB: never reachable, so every removable cache goes.
  const std::uint64_t target_kb = now.total_bytes / 1024 + 1024 * 1024;
  return "pm trim-caches " + std::to_string(target_kb) + "K";
}

std::optional<std::string> trim_caches_failure(std::string_view output) {
  std::string said;
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (line.empty() || line.starts_with("WARNING: linker:")) continue;
    said += line;
    said += '\n';
  }
  if (said.empty()) return std::nullopt;
  return failure_text(said);
}

}  // namespace voxtrel::android
