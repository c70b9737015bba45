#include "android/file_ranges.hpp"

#include <array>
#include <charconv>

#include "android/packages.hpp"
#include "android/text.hpp"
#include "base/base64.hpp"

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
    result[i] = base64_decode(output.substr(from, to - from));
  }
  return result;
}

std::vector<RangeFetcher::Got> RangeFetcher::fetch(std::span<const Piece> pieces) {
  std::vector<Got> got(pieces.size());
  auto batches = piece_commands(pieces, max_command_bytes_, command_output_);
  std::size_t next = 0;
  while (next < batches.size() && !gone_) {
    // One round: as many command lines as keep the round's output within its cap.
    std::vector<std::string> commands;
    std::uint64_t output = 0;
    const std::size_t first = next;
    while (next < batches.size()) {
      std::uint64_t bytes = 0;
      for (auto i : batches[next].pieces) bytes += piece_output_bytes(pieces[i]);
      if (!commands.empty() && output + bytes > round_output_) break;
      output += bytes;
      commands.push_back(std::move(batches[next].command));
      ++next;
    }
    auto answers = run_(commands);
    answers.resize(commands.size(), std::unexpected(std::string("the phone gave no answer")));
    std::size_t failed = 0;
    for (std::size_t b = first; b < next; ++b) {
      const auto& batch = batches[b];
      auto& answer = answers[b - first];
      if (!answer) {
        ++failed;
        if (error_.empty()) error_ = answer.error();
        for (auto i : batch.pieces) got[i].lost = true;
        continue;
      }
      auto split = split_pieces(*answer, batch.pieces.size());
      for (std::size_t k = 0; k < batch.pieces.size(); ++k) {
        const auto i = batch.pieces[k];
        if (split[k] && split[k]->size() == pieces[i].range.length) got[i].bytes = std::move(split[k]);
      }
    }
    // Every line of a round failing means the phone is gone (or silent): stop asking it.
    if (failed == commands.size()) gone_ = true;
  }
  for (std::size_t b = next; b < batches.size(); ++b)
    for (auto i : batches[b].pieces) got[i].lost = true;
  return got;
}

}  // namespace voxtrel::android
