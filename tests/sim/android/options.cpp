#include "sim/android/options.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace voxtrel::sim::android {

namespace {

template <class T>
std::optional<T> number(std::string_view text, T low, T high) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const auto comma = text.find(',');
    if (comma) items.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<char* const> args) {
  Options options;
  bool no_shell_v2 = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name == "--no-shell-v2") {
      no_shell_v2 = true;
      continue;
    }
    if (name == "--tls") {
      options.device.tls = true;
      continue;
    }
    if (i + 1 >= args.size()) return std::unexpected(std::string(name) + " needs a value");
    const std::string_view value = args[++i];
    if (name == "--port") {
      const auto port = number<std::uint32_t>(value, 0, 65535);
      if (!port) return std::unexpected("--port takes 0 to 65535");
      options.port = static_cast<std::uint16_t>(*port);
    } else if (name == "--scenario") {
      options.scenario = std::filesystem::path(value);
    } else if (name == "--features") {
      options.device.features = split_list(value);
    } else if (name == "--auth") {
      if (value == "off") options.device.auth = AuthMode::off;
      else if (value == "known") options.device.auth = AuthMode::known;
      else if (value == "accept") options.device.auth = AuthMode::accept;
      else if (value == "silent") options.device.auth = AuthMode::silent;
      else if (value == "refuse") options.device.auth = AuthMode::refuse;
      else return std::unexpected("--auth takes off, known, accept, silent or refuse");
    } else if (name == "--known-keys") {
      options.device.known_keys = std::filesystem::path(value);
    } else if (name == "--accept-delay-ms") {
      const auto ms = number<std::int64_t>(value, 0, 600'000);
      if (!ms) return std::unexpected("--accept-delay-ms takes 0 to 600000");
      options.device.accept_delay = std::chrono::milliseconds(*ms);
    } else if (name == "--handshake") {
      if (value == "normal") options.device.handshake = HandshakeMode::normal;
      else if (value == "silent") options.device.handshake = HandshakeMode::silent;
      else if (value == "okay") options.device.handshake = HandshakeMode::okay;
      else return std::unexpected("--handshake takes normal, silent or okay");
    } else if (name == "--max-payload") {
      const auto bytes = number<std::size_t>(value, max_payload_floor, max_payload_limit);
      if (!bytes) return std::unexpected("--max-payload takes " + std::to_string(max_payload_floor) + " to " + std::to_string(max_payload_limit));
      options.device.max_payload = *bytes;
    } else if (name == "--latency") {
      // Like the scenario's "latency_ms": each stream's reply to a command line that begins so
      // comes that late, without holding up the phone's other streams.
      const auto equals = value.rfind('=');
      const auto ms = equals == std::string_view::npos ? std::nullopt : number<std::int64_t>(value.substr(equals + 1), 0, 3'600'000);
      if (equals == 0 || !ms) return std::unexpected("--latency takes START=MS, MS from 0 to 3600000");
      options.latency[std::string(value.substr(0, equals))] = std::chrono::milliseconds(*ms);
    } else if (name == "--link-rate") {
      const auto rate = number<std::uint64_t>(value, 1024, std::uint64_t{1} << 40);
      if (!rate) return std::unexpected("--link-rate takes bytes a second, 1024 and up");
      options.device.link_rate = *rate;
    } else if (name == "--log") {
      options.device.log = std::filesystem::path(value);
    } else {
      return std::unexpected("unknown option " + std::string(name));
    }
  }
  if (no_shell_v2) std::erase(options.device.features, "shell_v2");
  return options;
}

}  // namespace voxtrel::sim::android
