// Byte ranges of files on the phone, read with the phone's own tools (toybox's stat, tail, head
// and base64) in few command lines: many ranges share one line, each printed as Base64 after a
// line holding "-". Base64 survives every route unchanged, even a terminal that turns "\n" into
// "\r\n" and mixes error messages into the output: such a range simply fails to decode.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "android/apk/zip.hpp"
#include "base/result.hpp"

namespace voxtrel::android {

// What the phone's stat says of a file: enough to tell a changed package file from the same one.
struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline constexpr std::string_view IDENTITY_COMMAND = "stat -c '%s %Y %n' ";

// `stat` lines for the paths (only safe ones are taken), as few as fit in `max_command_bytes`.
std::vector<std::string> identity_commands(std::span<const std::string_view> paths, std::size_t max_command_bytes);
// "SIZE MTIME PATH" lines; anything else is skipped.
std::unordered_map<std::string, FileIdentity> parse_identities(std::string_view output);

struct Piece {
  std::string path;
  apk::ByteRange range;
  std::uint64_t file_size = 0;
};

// The part of one command line that prints one piece; "" for a path that is not safe or a range
// outside the file.
std::string piece_text(const Piece& piece);
// The bytes one piece prints: its Base64 in lines of 76, and its marker line.
std::uint64_t piece_output_bytes(const Piece& piece);

struct Batch {
  std::string command;
  std::vector<std::size_t> pieces;  // indices into the pieces given, in the order printed
};

// Command lines for the pieces: each within `max_command_bytes` and, unless one piece alone is
// larger, printing at most `max_output` bytes. Pieces that cannot be asked for are left out.
std::vector<Batch> piece_commands(std::span<const Piece> pieces, std::size_t max_command_bytes,
                                  std::uint64_t max_output);

// The bytes of each of `count` pieces from one command's output, in order; none for a piece the
// output lacks or holds anything but Base64 for.
std::vector<std::optional<std::vector<std::uint8_t>>> split_pieces(std::string_view output, std::size_t count);

// Bytes as they came from the phone.
using Blob = std::vector<std::uint8_t>;

// Runs command lines on the phone side by side: one answer per command, in order.
using RunCommands = std::function<std::vector<Result<std::string>>(std::span<const std::string>)>;

// Runs pieces on the phone in as few rounds as the output caps allow: each command line prints
// at most `command_output` bytes (unless one piece alone is larger), a round at most
// `round_output`.
class RangeFetcher {
 public:
  RangeFetcher(const RunCommands& run, std::size_t max_command_bytes, std::uint64_t command_output,
               std::uint64_t round_output)
      : run_(run),
        max_command_bytes_(max_command_bytes),
        command_output_(command_output),
        round_output_(round_output) {}

  struct Got {
    std::optional<Blob> bytes;  // exactly the range's bytes, or none
    bool lost = false;          // its command failed in transport
  };
  std::vector<Got> fetch(std::span<const Piece> pieces);

  // Every line of a round failed: the phone is gone (or silent), and nothing more is asked.
  bool gone() const { return gone_; }
  // The first transport failure seen.
  const std::string& error() const { return error_; }

 private:
  const RunCommands& run_;
  std::size_t max_command_bytes_;
  std::uint64_t command_output_;
  std::uint64_t round_output_;
  bool gone_ = false;
  std::string error_;
};

}  // namespace voxtrel::android
