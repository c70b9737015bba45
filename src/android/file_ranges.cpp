#include "android/file_ranges.hpp"

#include <array>
#include <charconv>

#include "android/packages.hpp"
#include "android/text.hpp"

namespace voxtrel::android {

namespace {

// Base64 lines as toybox's base64 prints them.
constexpr std::uint64_t BASE64_LINE = 76;
constexpr std::string_view MARKER = "echo -; ";

template <class Int>
std::optional<Int> number(std::string_view s) {
  Int value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// The next word of `line` (split at one or more spaces), and the rest after it.
std::string_view next_word(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == line.npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  std::string_view word = line.substr(0, end);
  line = end == line.npos ? std::string_view() : line.substr(end + 1);
  return word;
}

constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

// Standard Base64 with padding, white space between characters allowed; anything else fails.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  static constexpr auto TABLE = decoding_table();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int have = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      if (padding > 2) return std::nullopt;
      group <<= 6;
      ++have;
    } else {
      const auto v = TABLE[static_cast<unsigned char>(c)];
      if (v < 0 || padding > 0) return std::nullopt;  // data after padding
      group = group << 6 | static_cast<std::uint32_t>(v);
      ++have;
    }
    if (have == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
      if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      have = 0;
    }
  }
  if (have != 0) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::string> identity_commands(std::span<const std::string_view> paths, std::size_t max_command_bytes) {
  std::vector<std::string> commands;
  std::string current;
  for (std::string_view path : paths) {
    if (!is_safe_path(path) || path.empty() || IDENTITY_COMMAND.size() + path.size() > max_command_bytes) continue;
    if (!current.empty() && current.size() + 1 + path.size() > max_command_bytes) {
      commands.push_back(std::move(current));
      current.clear();
    }
    if (current.empty()) current = IDENTITY_COMMAND;
    else current += ' ';
    current += path;
  }
  if (!current.empty()) commands.push_back(std::move(current));
  return commands;
}

std::unordered_map<std::string, FileIdentity> parse_identities(std::string_view output) {
  std::unordered_map<std::string, FileIdentity> result;
  for (std::string_view line : text::lines(output)) {
    std::string_view rest = line;
    const auto size = number<std::uint64_t>(next_word(rest));
    const auto mtime = number<std::int64_t>(next_word(rest));
    // Only safe paths are asked about, and they hold no spaces: the path is one word.
    const std::string_view path = next_word(rest);
    if (!size || !mtime || path.empty() || !is_safe_path(path) || !rest.empty()) continue;
    result[std::string(path)] = {*size, *mtime};
  }
  return result;
}

std::string piece_text(const Piece& p) {
  const auto& r = p.range;
  if (!is_safe_path(p.path) || p.path.empty() || r.length == 0 || r.offset > p.file_size ||
      p.file_size - r.offset < r.length)
    return {};
  std::string text(MARKER);
  if (r.offset + r.length == p.file_size) {
    text += "tail -c " + std::to_string(r.length) + " " + p.path;
  } else {
    // tail counts from 1.
    text += "tail -c +" + std::to_string(r.offset + 1) + " " + p.path + " | head -c " + std::to_string(r.length);
  }
  text += " | base64";
  return text;
}

std::uint64_t piece_output_bytes(const Piece& p) {
  const std::uint64_t encoded = (p.range.length + 2) / 3 * 4;
  return encoded + (encoded + BASE64_LINE - 1) / BASE64_LINE + 2;
}

std::vector<Batch> piece_commands(std::span<const Piece> pieces, std::size_t max_command_bytes,
                                  std::uint64_t max_output) {
  std::vector<Batch> batches;
  Batch current;
  std::uint64_t output = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string text = piece_text(pieces[i]);
    if (text.empty() || text.size() > max_command_bytes) continue;
    const std::uint64_t bytes = piece_output_bytes(pieces[i]);
    if (!current.pieces.empty() &&
        (current.command.size() + 2 + text.size() > max_command_bytes || output + bytes > max_output)) {
      batches.push_back(std::move(current));
      current = {};
      output = 0;
    }
    if (!current.command.empty()) current.command += "; ";
    current.command += text;
    current.pieces.push_back(i);
    output += bytes;
  }
  if (!current.pieces.empty()) batches.push_back(std::move(current));
  return batches;
}

std::vector<std::optional<std::vector<std::uint8_t>>> split_pieces(std::string_view output, std::size_t count) {
  std::vector<std::optional<std::vector<std::uint8_t>>> result(count);
  // Where each piece's Base64 starts and ends: between its marker line and the next.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == output.npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "-") {
      if (!spans.empty()) spans.back().second = at;
      spans.emplace_back(end == output.size() ? end : end + 1, output.size());
      if (spans.size() > count) break;  // more markers than asked for: the rest is not ours
    }
    at = end == output.size() ? end : end + 1;
  }
  for (std::size_t i = 0; i < count && i < spans.size(); ++i) {
    const auto [from, to] = spans[i];
    result[i] = decode_base64(output.substr(from, to - from));
  }
  return result;
}

}  // namespace voxtrel::android
