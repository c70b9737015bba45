// Reading an APK (a zip file) by byte ranges: the end record and central directory from the
// file's tail, then each wanted entry from its own range, inflated here.
//
//   1. fetch the last TAIL_BYTES (or the whole file if smaller), `locate_directory`; a zip64
//      archive's records (PKWARE's APPNOTE.TXT 4.3.14-4.3.16) are read from the same tail;
//   2. `slice` the directory out of the tail, or fetch `directory_range` when it starts before;
//      `read_directory` gives the entries;
//   3. for each wanted entry fetch `entry_range` and call `entry_data`; in the rare case the
//      local header's extra field is longer than the slack allows, `entry_data` fails with
//      NEEDS_MORE and `exact_entry_range` on the same bytes tells what to fetch instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/apk/chunk.hpp"

namespace voxtrel::android::apk {

// The end record is 22 bytes plus a comment of at most 65535: this tail always holds it. A zip64
// archive's locator (20 bytes) and end record (56 bytes and more) lie just before the end record
// (APPNOTE.TXT 4.3.6), so they are in the tail too unless the comment is nearly 64 KiB long or
// something lies between them. No APK writer does either: such an archive is refused rather than
// read in a third round trip.
inline constexpr std::size_t TAIL_BYTES = 22 + 65535;
// Room for a local extra field longer than the central one (alignment padding is a few bytes).
inline constexpr std::size_t LOCAL_EXTRA_SLACK = 256;
inline constexpr std::uint64_t MAX_DIRECTORY_BYTES = 16 << 20;
// What any one entry may inflate to; callers pass smaller caps for what they expect to be small.
inline constexpr std::uint64_t MAX_ENTRY_BYTES = 64 << 20;
// The start of the error when `entry_data` was given too few bytes.
inline constexpr std::string_view NEEDS_MORE = "needs more bytes";

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The count fits 32 bits: a directory of at most MAX_DIRECTORY_BYTES holds fewer entries.
struct DirectoryLocation {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t count = 0;
};

struct Entry {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
};

// Where the central directory is, from the last bytes of a file of `file_size` bytes, through the
// zip64 records where the end record's fields are maxed out.
Result<DirectoryLocation> locate_directory(Bytes tail, std::uint64_t file_size);
inline ByteRange directory_range(const DirectoryLocation& at) { return {at.offset, at.size}; }

// The part of `have` (which starts at file offset `have_offset`) that covers `want`, if it does.
std::optional<Bytes> slice(Bytes have, std::uint64_t have_offset, ByteRange want);

// The entries, from exactly the directory's bytes; sizes and offsets too large for the entry's
// own fields come from its zip64 extra field.
Result<std::vector<Entry>> read_directory(Bytes directory, const DirectoryLocation& at);

const Entry* find_entry(const std::vector<Entry>& entries, std::string_view name);

// The range to fetch for an entry: local header, slack, data. Refused above `cap`.
Result<ByteRange> entry_range(const Entry& entry, std::uint64_t cap = MAX_ENTRY_BYTES);
// The exact range, from at least the first 30 bytes of what was fetched at the local header.
Result<ByteRange> exact_entry_range(Bytes from_local_header, const Entry& entry);

// The entry's bytes, inflated and checked against its size and CRC. `from_local_header` starts
// at the entry's local header.
Result<std::vector<std::uint8_t>> entry_data(Bytes from_local_header, const Entry& entry,
                                             std::uint64_t cap = MAX_ENTRY_BYTES);

}  // namespace voxtrel::android::apk
