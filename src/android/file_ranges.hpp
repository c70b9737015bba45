// Byte ranges of files on the phone, read with `dd` in few command lines: many ranges share one
// line. dd is on every Android phone (BSD's dd up to Android 9, toybox's from 10, by AOSP's
// "Android's shell and utilities" notes) and seeks to its `skip` on a regular file (NetBSD
// bin/dd/position.c pos_in; toybox toys/posix/dd.c), so a range deep in a large package costs
// its own bytes only; `tail -c +N` would read everything before it.
//
// The bytes cross in one of two ways:
//  - raw, through the exec service (Android 5 and later): the ranges' bytes one after another,
//    stderr sent to /dev/null. Each range's length is known, so a line whose output is not
//    exactly their sum (a file gone, a short read) is taken apart and asked again range by range.
//  - as Base64 through the shell, for a phone without the exec service: each range after a line
//    holding "-". Base64 survives a terminal that turns "\n" into "\r\n" and mixes error
//    messages into the output: such a range simply fails to decode.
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
// A path may be a pattern ("…/split_*.apk") that the phone's shell expands.
std::vector<std::string> identity_commands(std::span<const std::string_view> paths, std::size_t max_command_bytes);
// "SIZE MTIME PATH" lines; anything else is skipped.
std::unordered_map<std::string, FileIdentity> parse_identities(std::string_view output);

// Android 5's toolbox has no stat (AOSP's "Android's shell and utilities" notes); its ls -l prints
// "MODE USER GROUP SIZE YYYY-MM-DD HH:MM NAME" with the name after its last '/', each operand in
// the order given (system/core toolbox/ls.c listfile_long). One operand per section after a
// line holding "-", so that every name is known by its operand.
inline constexpr std::string_view LISTING_COMMAND = "ls -l ";
struct Listing {
  std::string command;
  std::vector<std::string_view> operands;  // its sections' paths, in order
};
std::vector<Listing> listing_commands(std::span<const std::string_view> paths, std::size_t max_command_bytes);
// The identities from one listing's output, given its operands. The
// time is the minute ls shows, in the phone's time zone, written as the number YYYYMMDDHHMM:
// only ever compared with itself.
std::unordered_map<std::string, FileIdentity> parse_listings(std::string_view output,
                                                             std::span<const std::string_view> paths);
// Whether a command's output says the shell has no such program.
bool says_not_found(std::string_view output);

enum class Transfer { raw, base64 };

struct Piece {
  std::string path;
  apk::ByteRange range;
  std::uint64_t file_size = 0;
};

// How dd reads a piece: whole blocks of `block` bytes from block `skip`, `count` of them. The
// blocks cover the range with little waste (at most a sixteenth of it): few blocks for a large
// range, single bytes for a tiny one. dd stops at the end of the file.
struct DdPlan {
  std::uint64_t block = 1;
  std::uint64_t skip = 0;
  std::uint64_t count = 0;
  std::uint64_t start = 0;  // the file offset of the first byte printed
  std::uint64_t bytes = 0;  // how many dd prints
};
DdPlan dd_plan(const Piece& piece);

// The part of one command line that prints one piece; "" for a path that is not safe or a range
// outside the file.
std::string piece_text(const Piece& piece, Transfer transfer);
// The bytes one piece prints.
std::uint64_t piece_output_bytes(const Piece& piece, Transfer transfer);

struct Batch {
  std::string command;
  std::vector<std::size_t> pieces;  // indices into the pieces given, in the order printed
};

// Command lines for the pieces: each within `max_command_bytes` and, unless one piece alone is
// larger, printing at most `max_output` bytes. Pieces that cannot be asked for are left out.
std::vector<Batch> piece_commands(std::span<const Piece> pieces, std::size_t max_command_bytes,
                                  std::uint64_t max_output, Transfer transfer);

// What dd printed for each of `count` pieces from one Base64 command's output, in order; none
// for a piece the output lacks or holds anything but Base64 for.
std::vector<std::optional<std::vector<std::uint8_t>>> split_pieces(std::string_view output, std::size_t count);
// The same for a raw command's output, given what each piece's dd prints: all or nothing, as
// one short piece shifts every piece after it.
std::vector<std::optional<std::vector<std::uint8_t>>> split_raw(std::string_view output,
                                                                std::span<const std::uint64_t> sizes);

// Bytes as they came from the phone.
using Blob = std::vector<std::uint8_t>;

// Runs command lines on the phone side by side: one answer per command, in order.
using RunCommands = std::function<std::vector<Result<std::string>>(std::span<const std::string>)>;

struct FetchLimits {
  std::size_t max_command_bytes = 0;
  std::uint64_t command_output = 0;  // what one command line may print, unless one piece alone is larger
  std::uint64_t round_output = 0;    // what one round of command lines may print together
  std::uint64_t piece_output = 0;    // the most one piece may print: below what the route carries
};

// Runs pieces on the phone in as few rounds as the output caps allow.
class RangeFetcher {
 public:
  RangeFetcher(const RunCommands& run, Transfer transfer, const FetchLimits& limits)
      : run_(run), transfer_(transfer), limits_(limits) {}

  struct Got {
    std::optional<Blob> bytes;  // exactly the range's bytes, or none
    // Not read for a reason outside the file: the phone, the route, or its tools (no range has
    // arrived through this fetcher yet, so the phone may lack what reads them). A range that
    // fails while others arrive is the file's own matter (unreadable, or changed meanwhile).
    bool lost = false;
    bool refused = false;  // larger than one piece may be: never asked for
  };
  std::vector<Got> fetch(std::span<const Piece> pieces);

  // Every line of a round failed: the phone is gone (or silent), and nothing more is asked.
  bool gone() const { return gone_; }
  // The first transport failure seen.
  const std::string& error() const { return error_; }
  Transfer transfer() const { return transfer_; }

 private:
  const RunCommands& run_;
  Transfer transfer_;
  FetchLimits limits_;
  bool gone_ = false;
  bool worked_ = false;  // some range has arrived: the phone's tools read ranges
  std::string error_;
};

}  // namespace voxtrel::android
