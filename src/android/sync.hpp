// The pure half of the phone's file service ("sync:"): request framing, the STAT/STA2 replies and
// a file's RECV stream (DATA pieces, then DONE or FAIL). No streams here, so every rule is tested
// with canned bytes. Wire layout: adbd's file_sync_protocol.h (all integers little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace voxtrel::android::sync {

constexpr std::uint32_t id(const char (&word)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(word[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(word[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(word[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(word[3])) << 24;
}

inline constexpr std::uint32_t STAT = id("STAT");
inline constexpr std::uint32_t STA2 = id("STA2");
inline constexpr std::uint32_t RECV = id("RECV");
inline constexpr std::uint32_t DATA = id("DATA");
inline constexpr std::uint32_t DONE = id("DONE");
inline constexpr std::uint32_t FAIL = id("FAIL");
inline constexpr std::uint32_t QUIT = id("QUIT");

// adbd refuses longer paths ("path too long") and sends no DATA piece larger than this.
inline constexpr std::size_t MAX_PATH_BYTES = 1024;
inline constexpr std::size_t MAX_DATA_BYTES = 64 * 1024;
// A FAIL's text is one strerror line; anything longer is not a phone's.
inline constexpr std::size_t MAX_FAIL_BYTES = 4096;

inline constexpr std::size_t HEADER_BYTES = 8;     // id, then a length or a first field
inline constexpr std::size_t STAT_V1_BYTES = 16;   // sync_stat_v1
inline constexpr std::size_t STAT_V2_BYTES = 72;   // sync_stat_v2

// The id, the path's length, the path (not NUL-terminated); error for an empty or too long path.
Result<std::string> request(std::uint32_t id, std::string_view path);
std::string quit();

struct FileStat {
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStat&) const = default;
};

// The S_IFREG bit of a mode.
bool is_regular(std::uint32_t mode);

// The reply to STAT (v2 = false: 16 bytes) or STA2 (72 bytes), as a whole; a FAIL reply comes
// through `fail_text`. A STAT of a missing file is all zeros (adbd clears the struct and ignores
// lstat's failure); STA2 carries the errno instead. Either way: "no such file on the phone".
Result<FileStat> read_stat(std::string_view reply, bool v2);

// "the phone's file service refused: TEXT" from a FAIL's text, made one printable line.
std::string fail_text(std::string_view message);

// One file's RECV reply, fed as it arrives in pieces of any size. Each DATA payload goes to
// `sink` (possibly in parts); more than `expected` bytes in all, a piece larger than
// MAX_DATA_BYTES, a FAIL, or an unknown id are errors. It stops at DONE: bytes after it are an
// error too, since nothing else was asked.
class RecvReader {
 public:
  using Sink = std::function<Result<void>(std::string_view)>;
  RecvReader(std::uint64_t expected, Sink sink) : expected_(expected), sink_(std::move(sink)) {}

  Result<void> feed(std::string_view bytes);
  bool done() const { return done_; }
  std::uint64_t received() const { return received_; }
  // Once the stream has ended: the whole file arrived, or why not.
  Result<void> finish() const;

 private:
  std::uint64_t expected_;
  Sink sink_;
  std::string header_;            // the current header so far
  std::optional<std::uint32_t> in_data_;  // payload bytes still due of the current DATA
  std::string fail_;              // a FAIL's text so far
  std::optional<std::uint32_t> fail_left_;
  std::uint64_t received_ = 0;
  bool done_ = false;
};

}  // namespace voxtrel::android::sync
