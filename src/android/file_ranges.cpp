#include "android/file_ranges.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "android/command_times.hpp"
#include "android/packages.hpp"
#include "android/text.hpp"
#include "base/base64.hpp"

namespace voxtrel::android {

namespace {

// Base64 lines as toybox's base64 prints them.
constexpr std::uint64_t BASE64_LINE = 76;
constexpr std::string_view MARKER = "echo -; ";
// dd holds one block in memory: a mebibyte is little even for an old phone.
constexpr std::uint64_t MAX_DD_BLOCK = std::uint64_t{1} << 20;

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

namespace {

// A path, or the pattern of a package's splits beside it (expanded by the phone's shell).
bool is_safe_pattern(std::string_view path) {
  constexpr std::string_view SPLITS = "/split_*.apk";
  if (path.ends_with(SPLITS)) path.remove_suffix(SPLITS.size());
  return !path.empty() && is_safe_path(path);
}

}  // namespace

std::vector<std::string> identity_commands(std::span<const std::string_view> paths, std::size_t max_command_bytes) {
  std::vector<std::string> commands;
  std::string current;
  for (std::string_view path : paths) {
    if (!is_safe_pattern(path) || IDENTITY_COMMAND.size() + path.size() > max_command_bytes) continue;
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

DdPlan dd_plan(const Piece& p) {
  const std::uint64_t offset = p.range.offset, length = p.range.length;
  for (std::uint64_t block = MAX_DD_BLOCK;; block /= 2) {
    DdPlan plan;
    plan.block = block;
    plan.skip = offset / block;
    plan.start = plan.skip * block;
    const std::uint64_t end = offset + length;
    plan.count = (end - plan.start + block - 1) / block;
    plan.bytes = std::min(plan.start + plan.count * block, p.file_size) - plan.start;
    if (block == 1 || (plan.bytes - length) * 16 <= length) return plan;
  }
}

std::vector<Listing> listing_commands(std::span<const std::string_view> paths, std::size_t max_command_bytes) {
  std::vector<Listing> listings;
  Listing current;
  for (std::string_view path : paths) {
    if (!is_safe_pattern(path)) continue;
    std::string part = std::string(MARKER) + std::string(LISTING_COMMAND) + std::string(path) + " 2>/dev/null";
    if (part.size() > max_command_bytes) continue;
    if (!current.command.empty() && current.command.size() + 2 + part.size() > max_command_bytes) {
      listings.push_back(std::move(current));
      current = {};
    }
    if (!current.command.empty()) current.command += "; ";
    current.command += part;
    current.operands.push_back(path);
  }
  if (!current.command.empty()) listings.push_back(std::move(current));
  return listings;
}

std::unordered_map<std::string, FileIdentity> parse_listings(std::string_view output,
                                                             std::span<const std::string_view> paths) {
  std::unordered_map<std::string, FileIdentity> result;
  const auto& safe = paths;
  std::size_t section = 0;  // 1 + the operand whose lines follow
  for (std::string_view line : text::lines(output)) {
    if (line == "-") {
      ++section;
      continue;
    }
    if (section == 0 || section > safe.size()) continue;
    const std::string_view operand = safe[section - 1];
    std::string_view rest = line;
    const std::string_view mode = next_word(rest);
    next_word(rest);  // user
    next_word(rest);  // group
    const auto size = number<std::uint64_t>(next_word(rest));
    const std::string_view date = next_word(rest), time = next_word(rest), name = next_word(rest);
    if (mode.size() != 10 || mode.front() != '-' || !size || date.size() != 10 || time.size() != 5 || !rest.empty() ||
        name.empty() || !is_safe_path(name) || name.find('/') != name.npos)
      continue;
    std::string digits;
    for (char c : std::string(date) + std::string(time))
      if (c >= '0' && c <= '9') digits += c;
    const auto minute = number<std::int64_t>(digits);
    if (digits.size() != 12 || !minute) continue;
    const auto slash = operand.rfind('/');
    const std::string_view folder = operand.substr(0, slash == operand.npos ? 0 : slash + 1);
    const bool pattern = operand.find('*') != operand.npos;
    // A plain operand names itself; a pattern names the files it matched, by their last part.
    if (!pattern && operand.substr(folder.size()) != name) continue;
    result[std::string(folder) + std::string(name)] = {*size, *minute};
  }
  return result;
}

bool says_not_found(std::string_view output) {
  return output.find(": not found") != output.npos || output.find("inaccessible or not found") != output.npos;
}

std::string piece_text(const Piece& p, Transfer transfer) {
  const auto& r = p.range;
  if (!is_safe_path(p.path) || p.path.empty() || r.length == 0 || r.offset > p.file_size ||
      p.file_size - r.offset < r.length)
    return {};
  const DdPlan plan = dd_plan(p);
  std::string dd = "dd if=" + p.path + " bs=" + std::to_string(plan.block) + " skip=" + std::to_string(plan.skip) +
                   " count=" + std::to_string(plan.count) + " 2>/dev/null";
  if (transfer == Transfer::raw) return dd;
  return std::string(MARKER) + dd + " | base64";
}

std::uint64_t piece_output_bytes(const Piece& p, Transfer transfer) {
  const std::uint64_t bytes = dd_plan(p).bytes;
  if (transfer == Transfer::raw) return bytes;
  const std::uint64_t encoded = (bytes + 2) / 3 * 4;
  return encoded + (encoded + BASE64_LINE - 1) / BASE64_LINE + 2;
}

std::vector<Batch> piece_commands(std::span<const Piece> pieces, std::size_t max_command_bytes,
                                  std::uint64_t max_output, Transfer transfer) {
  std::vector<Batch> batches;
  Batch current;
  std::uint64_t output = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string text = piece_text(pieces[i], transfer);
    if (text.empty() || text.size() > max_command_bytes) continue;
    const std::uint64_t bytes = piece_output_bytes(pieces[i], transfer);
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

std::vector<std::optional<std::vector<std::uint8_t>>> split_raw(std::string_view output,
                                                                std::span<const std::uint64_t> sizes) {
  std::vector<std::optional<std::vector<std::uint8_t>>> result(sizes.size());
  std::uint64_t total = 0;
  for (auto size : sizes) total += size;
  if (output.size() != total) return result;
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto* from = reinterpret_cast<const std::uint8_t*>(output.data()) + at;
    result[i].emplace(from, from + sizes[i]);
    at += sizes[i];
  }
  return result;
}

std::vector<RangeFetcher::Got> RangeFetcher::fetch(std::span<const Piece> pieces) {
  std::vector<Got> got(pieces.size());
  // Pieces too large for one command's output are the file's own matter: never asked.
  std::vector<std::size_t> asked;
  std::vector<Piece> wanted;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (piece_output_bytes(pieces[i], transfer_) > limits_.piece_output) {
      got[i].refused = true;
      continue;
    }
    asked.push_back(i);
    wanted.push_back(pieces[i]);
  }
  auto batches = piece_commands(wanted, limits_.max_command_bytes, limits_.command_output, transfer_);
  std::vector<bool> planned(wanted.size(), false);
  for (const auto& batch : batches)
    for (auto k : batch.pieces) planned[k] = true;
  std::size_t next = 0;
  while (next < batches.size() && !gone_) {
    // One round: as many command lines as keep the round's output within its cap.
    std::vector<std::string> commands;
    std::uint64_t output = 0;
    const std::size_t first = next;
    while (next < batches.size()) {
      std::uint64_t bytes = 0;
      for (auto k : batches[next].pieces) bytes += piece_output_bytes(wanted[k], transfer_);
      if (!commands.empty() && output + bytes > limits_.round_output) break;
      output += bytes;
      commands.push_back(batches[next].command);
      ++next;
    }
    auto answers = run_(commands);
    answers.resize(commands.size(), std::unexpected(std::string("the phone gave no answer")));
    std::size_t failed = 0;
    std::vector<Batch> again;         // raw lines that came out short: each of their pieces on its own
    std::vector<std::size_t> unread;  // answered, but not with the piece
    for (std::size_t b = first; b < next; ++b) {
      const auto& batch = batches[b];
      auto& answer = answers[b - first];
      if (!answer) {
        // A line that printed more than a route carries is that line's matter, not the phone's.
        if (answer.error() != output_cap_text(MAX_SHELL_OUTPUT)) {
          ++failed;
          if (error_.empty()) error_ = answer.error();
        }
        for (auto k : batch.pieces) got[asked[k]].lost = true;
        continue;
      }
      std::vector<std::optional<Blob>> split;
      std::vector<DdPlan> plans;
      for (auto k : batch.pieces) plans.push_back(dd_plan(wanted[k]));
      if (transfer_ == Transfer::raw) {
        std::vector<std::uint64_t> sizes;
        for (const auto& plan : plans) sizes.push_back(plan.bytes);
        split = split_raw(*answer, sizes);
        if (!split.empty() && !split.front() && batch.pieces.size() > 1) {
          for (auto k : batch.pieces) again.push_back({piece_text(wanted[k], transfer_), {k}});
          continue;
        }
      } else {
        split = split_pieces(*answer, batch.pieces.size());
      }
      for (std::size_t j = 0; j < batch.pieces.size(); ++j) {
        const auto k = batch.pieces[j];
        const Piece& piece = wanted[k];
        const auto at = piece.range.offset - plans[j].start;
        if (split[j] && split[j]->size() == plans[j].bytes && at + piece.range.length <= split[j]->size()) {
          got[asked[k]].bytes.emplace(split[j]->begin() + static_cast<std::ptrdiff_t>(at),
                                      split[j]->begin() + static_cast<std::ptrdiff_t>(at + piece.range.length));
        } else {
          unread.push_back(asked[k]);
        }
      }
    }
    // Every line of a round failing means the phone is gone (or silent): stop asking it.
    if (failed == commands.size()) gone_ = true;
    worked_ = worked_ || std::ranges::any_of(got, [](const Got& g) { return g.bytes.has_value(); });
    // Whether the phone could not read it or the file could not be read, it is not here.
    for (auto i : unread) got[i].lost = !worked_;
    batches.insert(batches.begin() + static_cast<std::ptrdiff_t>(next), std::make_move_iterator(again.begin()),
                   std::make_move_iterator(again.end()));
  }
  for (std::size_t b = next; b < batches.size(); ++b)
    for (auto k : batches[b].pieces) got[asked[k]].lost = true;
  // Pieces that could not be put on any line (a path too long for one).
  for (std::size_t k = 0; k < wanted.size(); ++k)
    if (!planned[k]) got[asked[k]].lost = true;
  return got;
}

}  // namespace voxtrel::android
