// The simulator's command line.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace voxtrel::sim::ios {

struct Options {
  std::filesystem::path socket = "/var/run/usbmuxd";
  std::optional<std::filesystem::path> scenario;
  std::optional<std::filesystem::path> pair_dir;
  std::optional<std::filesystem::path> log;
};

inline constexpr const char* usage =
    "usage: voxtrel-ios-sim [--socket PATH] [--scenario FILE] [--pair-dir DIR] [--log FILE]\n";

std::expected<Options, std::string> parse_options(std::span<char* const> args);

}  // namespace voxtrel::sim::ios
