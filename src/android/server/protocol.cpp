#include "android/server/protocol.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/hex.hpp"

namespace voxtrel::android {

namespace {

constexpr std::uint8_t KIND_STDOUT = 1;
constexpr std::uint8_t KIND_STDERR = 2;
constexpr std::uint8_t KIND_EXIT = 3;
constexpr std::size_t PACKET_HEADER = 5;

bool is_word_char(char c) { return ascii::is_alnum(c) || c == '_'; }

std::optional<DeviceState> state_of(std::string_view word) {
  const std::string lower = ascii::to_lower(word);
  if (lower == "device") return DeviceState::ready;
  if (lower == "authorizing" || lower == "unauthorized") return DeviceState::unauthorized;
  static constexpr std::string_view UNUSABLE[] = {"offline", "connecting", "noperm",  "detached", "bootloader",
                                                  "host",    "recovery",   "sideload", "rescue"};
  if (std::ranges::find(UNUSABLE, std::string_view(lower)) != std::end(UNUSABLE)) return DeviceState::unusable;
  return std::nullopt;
}

}  // namespace

Result<std::string> frame_request(std::string_view text) {
  if (text.size() > MAX_REQUEST_BYTES)
    return std::unexpected("ADB request too long: " + std::to_string(text.size()) + " bytes, at most " +
                           std::to_string(MAX_REQUEST_BYTES));
  return hex_digits(text.size(), 4) + std::string(text);
}

ServerStatus read_status(std::string_view four) {
  if (four == "OKAY") return ServerStatus::okay;
  if (four == "FAIL") return ServerStatus::fail;
  return ServerStatus::unknown;
}

std::optional<std::size_t> read_hex_length(std::string_view four) {
  if (four.size() != 4) return std::nullopt;
  std::size_t value = 0;
  for (char c : four) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<std::size_t>(digit);
  }
  return value;
}

Result<std::vector<ServerDevice>> parse_device_list(std::string_view data) {
  std::vector<ServerDevice> devices;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    auto tab = line.find('\t');
    std::string_view serial = line.substr(0, tab);
    std::string_view word = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    bool well_formed = tab != std::string_view::npos && !serial.empty() && !word.empty() &&
                       std::ranges::none_of(serial, ascii::is_space) &&
                       std::ranges::all_of(word, is_word_char);
    if (!well_formed) return std::unexpected("Regex parsing error: missing field");
    auto state = state_of(word);
    if (!state) return std::unexpected("Unknown device state " + std::string(word));
    devices.push_back({std::string(serial), *state});
  }
  return devices;
}

bool has_feature(std::string_view features, std::string_view name) {
  std::size_t start = 0;
  while (start <= features.size()) {
    std::size_t end = features.find(',', start);
    if (end == std::string_view::npos) end = features.size();
    if (features.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

bool has_shell_v2(std::string_view features) { return has_feature(features, "shell_v2"); }

Result<void> ShellV2Reader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (remaining_ > 0) {
      std::size_t take = std::min<std::size_t>(remaining_, bytes.size());
      if (kind_ != KIND_EXIT) output_.append(bytes.substr(0, take));
      remaining_ -= static_cast<std::uint32_t>(take);
      bytes.remove_prefix(take);
      if (remaining_ == 0 && kind_ == KIND_EXIT) exited_ = true;
      continue;
    }
    std::size_t take = std::min(PACKET_HEADER - header_.size(), bytes.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (header_.size() < PACKET_HEADER) break;
    kind_ = static_cast<std::uint8_t>(header_[0]);
    std::uint32_t length = 0;
    for (int i = 4; i >= 1; --i) length = (length << 8) | static_cast<unsigned char>(header_[static_cast<std::size_t>(i)]);
    header_.clear();
    if (kind_ == KIND_EXIT && length > 1)
      return std::unexpected("Spurious exit status packet with size of " + std::to_string(length) + " (should be 1)");
    if (kind_ != KIND_STDOUT && kind_ != KIND_STDERR && kind_ != KIND_EXIT) return std::unexpected("Invalid channel");
    remaining_ = length;
    if (kind_ == KIND_EXIT && length == 0) exited_ = true;
  }
  return {};
}

}  // namespace voxtrel::android
