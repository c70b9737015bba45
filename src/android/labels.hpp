// What the list shows of each Android app once it is known: its name in the phone's language,
// its version and its icon, read from the app's package file (APK) on the phone. The list never
// waits for this: it arrives afterwards, app by app.
//
// Each round asks about many apps at once, in few command lines run side by side: the files'
// identities (one stat, which also names each package's split APKs), then for apps not in the
// cache the zip's tail and directory (of base.apk and of the split that holds the name in the
// phone's language), the manifest and the resource tables, then the icon's files. Apps go through
// in waves so that what is held at once stays bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "android/file_ranges.hpp"
#include "base/result.hpp"

namespace voxtrel::android {

struct LabelRequest {
  std::string package;
  std::string path;  // the package file on the phone
};

// "" where nothing could be read; `icon` is a data URL.
struct Label {
  std::string name;
  std::string version;
  std::string icon;
  bool operator==(const Label&) const = default;
};

struct LabelOptions {
  std::size_t max_command_bytes = 0;
  std::string locale;                               // the phone's (else the user's), as parse_locale reads it
  std::optional<std::filesystem::path> cache;       // the folder of cached labels, if any
  std::function<bool()> stopped = [] { return false; };  // a newer request took over
  // Called as each app's name and version are known (`icon` left empty), then as its icon is.
  std::function<void(const std::string& package, const Label& label)> on_label;
  std::function<void(const std::string& package, const std::string& icon)> on_icon;
};

inline constexpr std::size_t LABEL_WAVE = 16;
// The most one wave may fetch of manifests and resource tables together.
inline constexpr std::uint64_t WAVE_BYTES = std::uint64_t{96} << 20;
// What one command line may print, and one round of command lines together (below the route's cap).
inline constexpr std::uint64_t COMMAND_OUTPUT = std::uint64_t{4} << 20;
inline constexpr std::uint64_t ROUND_OUTPUT = std::uint64_t{40} << 20;
// One range alone: below the 64 MiB a route carries for one request, with room for the rest of
// its line. A resource table larger than this costs its app the name, and nothing else.
inline constexpr std::uint64_t PIECE_OUTPUT = std::uint64_t{60} << 20;

// How the reading reaches the phone: text command lines through the shell, raw ones through the
// exec service, and which of the two carries file ranges (asked only when some are needed).
struct PhoneRunners {
  RunCommands shell;
  RunCommands exec;
  std::function<Transfer()> transfer = [] { return Transfer::raw; };
};

// Reads the apps' labels and reports them as they come. Fails only when the phone stops
// answering (then what was reported stays); an app whose package cannot be read is skipped.
Result<void> read_labels(const PhoneRunners& phone, std::span<const LabelRequest> apps, const LabelOptions& options);

}  // namespace voxtrel::android
