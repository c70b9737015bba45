// The simulator's command line.
#pragma once
#include "sim/android/device.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace voxtrel::sim::android {

struct Options {
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> scenario;
  DeviceConfig device;
  // --latency: command-line starts and how late their replies come, over the scenario's own.
  std::map<std::string, std::chrono::milliseconds> latency;
};

inline constexpr const char* usage =
    "usage: voxtrel-android-sim --port N [--scenario FILE] [--no-shell-v2] [--features A,B,...]\n"
    "         [--auth off|known|accept|silent|refuse] [--tls] [--known-keys FILE] [--accept-delay-ms N]\n"
    "         [--handshake normal|silent|okay] [--max-payload N] [--log FILE] [--latency START=MS ...]\n"
    "         [--link-rate BYTES_PER_SECOND]\n";

std::expected<Options, std::string> parse_options(std::span<char* const> args);

}  // namespace voxtrel::sim::android
