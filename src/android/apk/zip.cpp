#include "android/apk/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace voxtrel::android::apk {

namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::uint16_t STORED = 0;
constexpr std::uint16_t DEFLATED = 8;
constexpr std::uint16_t ENCRYPTED = 1;

constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
// The zip64 end record up to its extensible data; its size field counts what follows its first 12.
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
constexpr std::uint16_t MAX16 = 0xFFFF;
constexpr std::uint32_t MAX32 = 0xFFFFFFFF;
// zlib counts in 32 bits.
constexpr std::uint64_t MAX_INFLATE = 0xFFFFFFFE;

std::string size_text(std::uint64_t n) { return std::to_string(n); }

// The directory lies before `limit` (what follows it), is of a size this reader takes, and is
// large enough for its entry count; nothing here can overflow, whatever the numbers.
Result<DirectoryLocation> checked_location(std::uint64_t offset, std::uint64_t size, std::uint64_t count,
                                           std::uint64_t limit, std::string_view after) {
  if (offset > limit || size > limit - offset)
    return std::unexpected("the zip directory overlaps " + std::string(after));
  if (size > MAX_DIRECTORY_BYTES)
    return std::unexpected("the zip directory is too large (" + size_text(size) + " bytes)");
  if (count > size / CENTRAL_SIZE) return std::unexpected("the zip directory is too small for its entry count");
  return DirectoryLocation{offset, size, static_cast<std::uint32_t>(count)};
}

// The zip64 locator (APPNOTE.TXT 4.3.15) at file offset `locator` and the zip64 end record it
// points to (4.3.14), both inside the tail.
Result<DirectoryLocation> zip64_directory(Bytes tail, std::uint64_t tail_start, std::uint64_t locator) {
  const std::size_t l = static_cast<std::size_t>(locator - tail_start);
  std::uint32_t record_disk = u32(tail, l + 4), disks = u32(tail, l + 16);
  std::uint64_t record = u64(tail, l + 8);
  // Writers put 1 in the count of disks; some old ones 0.
  if (record_disk != 0 || disks > 1) return std::unexpected("multi-part zip archives are not supported");
  if (locator < ZIP64_END_SIZE || record > locator - ZIP64_END_SIZE)
    return std::unexpected("the zip64 end record is not before its locator");
  if (record < tail_start)
    return std::unexpected("the zip64 end record lies before the last " + size_text(TAIL_BYTES) + " bytes of the file");
  const std::size_t r = static_cast<std::size_t>(record - tail_start);
  if (u32(tail, r) != ZIP64_END_SIGNATURE) return std::unexpected("no zip64 end record where its locator says");
  std::uint64_t record_size = u64(tail, r + 4);
  if (record_size < ZIP64_END_SIZE - 12 || record_size > locator - record - 12)
    return std::unexpected("the zip64 end record has a bad size");
  std::uint32_t disk = u32(tail, r + 16), directory_disk = u32(tail, r + 20);
  std::uint64_t on_disk = u64(tail, r + 24), count = u64(tail, r + 32);
  if (disk != 0 || directory_disk != 0 || on_disk != count)
    return std::unexpected("multi-part zip archives are not supported");
  return checked_location(u64(tail, r + 48), u64(tail, r + 40), count, record, "its zip64 end record");
}

// The values of an entry's maxed-out fields from its zip64 extra field (APPNOTE.TXT 4.5.3): only
// those fields, always in the order uncompressed size, compressed size, local header offset, disk.
Result<void> read_zip64_extra(Bytes extra, Entry& e, std::uint16_t disk) {
  const std::string what = "zip entry " + e.name;
  for (std::size_t q = 0; q + 4 <= extra.size();) {
    std::uint16_t id = u16(extra, q), length = u16(extra, q + 2);
    if (length > extra.size() - q - 4) return std::unexpected(what + ": an extra field runs past its header");
    if (id != ZIP64_EXTRA) {
      q += 4 + std::size_t{length};
      continue;
    }
    Bytes field = extra.subspan(q + 4, length);
    std::size_t p = 0;
    auto next = [&](std::uint64_t& value) {
      if (!fits(field, p, 8)) return false;
      value = u64(field, p);
      p += 8;
      return true;
    };
    if ((e.size == MAX32 && !next(e.size)) || (e.compressed_size == MAX32 && !next(e.compressed_size)) ||
        (e.local_header_offset == MAX32 && !next(e.local_header_offset)))
      return std::unexpected(what + ": its zip64 extra field is too short");
    if (disk == MAX16) {
      if (!fits(field, p, 4)) return std::unexpected(what + ": its zip64 extra field is too short");
      if (u32(field, p) != 0) return std::unexpected("multi-part zip archives are not supported");
    }
    return {};
  }
  return std::unexpected(what + ": its sizes need a zip64 extra field and it has none");
}

}  // namespace

Result<DirectoryLocation> locate_directory(Bytes tail, std::uint64_t file_size) {
  if (tail.size() > file_size) return std::unexpected("the zip tail is longer than the file");
  if (tail.size() < END_SIZE) return std::unexpected("not a zip file: too short for an end record");
  const std::uint64_t tail_start = file_size - tail.size();
  // The last end record whose comment reaches exactly to the end of the file.
  for (std::size_t at = tail.size() - END_SIZE + 1; at-- > 0;) {
    if (u32(tail, at) != END_SIGNATURE) continue;
    if (at + END_SIZE + u16(tail, at + 20) != tail.size()) continue;
    std::uint16_t disk = u16(tail, at + 4), directory_disk = u16(tail, at + 6);
    std::uint16_t on_disk = u16(tail, at + 8), count = u16(tail, at + 10);
    std::uint32_t size = u32(tail, at + 12), offset = u32(tail, at + 16);
    if (disk != 0 || directory_disk != 0 || on_disk != count) return std::unexpected("multi-part zip archives are not supported");
    const std::uint64_t end_offset = tail_start + at;
    // A field too small for its value holds all ones and the zip64 end record holds the value
    // (APPNOTE.TXT 4.4.1.4). An archive of exactly 65,535 entries has a full count and no zip64
    // records: the locator just before the end record tells the two apart.
    if (count == MAX16 || size == MAX32 || offset == MAX32) {
      const bool seen = at >= ZIP64_LOCATOR_SIZE || tail_start == 0;
      if (!seen)
        return std::unexpected("the zip64 records lie before the last " + size_text(TAIL_BYTES) + " bytes of the file");
      if (at >= ZIP64_LOCATOR_SIZE && u32(tail, at - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIGNATURE) {
        auto at64 = zip64_directory(tail, tail_start, end_offset - ZIP64_LOCATOR_SIZE);
        if (!at64) return at64;
        if ((count != MAX16 && count != at64->count) || (size != MAX32 && size != at64->size) ||
            (offset != MAX32 && offset != at64->offset))
          return std::unexpected("the zip64 end record disagrees with the end record");
        return at64;
      }
      if (size == MAX32 || offset == MAX32)
        return std::unexpected("the zip end record calls for zip64 records that are missing");
    }
    return checked_location(offset, size, count, end_offset, "its end record");
  }
  return std::unexpected("not a zip file: no end record");
}

std::optional<Bytes> slice(Bytes have, std::uint64_t have_offset, ByteRange want) {
  if (want.offset < have_offset) return std::nullopt;
  std::uint64_t skip = want.offset - have_offset;
  if (skip > have.size() || have.size() - skip < want.length) return std::nullopt;
  return have.subspan(static_cast<std::size_t>(skip), static_cast<std::size_t>(want.length));
}

Result<std::vector<Entry>> read_directory(Bytes directory, const DirectoryLocation& at) {
  if (directory.size() != at.size) return std::unexpected("the zip directory bytes do not match its size");
  std::vector<Entry> entries;
  entries.reserve(at.count);
  std::size_t p = 0;
  for (std::uint32_t i = 0; i < at.count; ++i) {
    if (!fits(directory, p, CENTRAL_SIZE) || u32(directory, p) != CENTRAL_SIGNATURE)
      return std::unexpected("zip directory entry " + std::to_string(i) + " is malformed");
    Entry e;
    e.flags = u16(directory, p + 8);
    e.method = u16(directory, p + 10);
    e.crc = u32(directory, p + 16);
    e.compressed_size = u32(directory, p + 20);
    e.size = u32(directory, p + 24);
    std::size_t name_length = u16(directory, p + 28), extra = u16(directory, p + 30), comment = u16(directory, p + 32);
    std::uint16_t disk = u16(directory, p + 34);
    e.local_header_offset = u32(directory, p + 42);
    if (!fits(directory, p + CENTRAL_SIZE, name_length + extra + comment))
      return std::unexpected("zip directory entry " + std::to_string(i) + " runs past the directory");
    auto name = directory.subspan(p + CENTRAL_SIZE, name_length);
    e.name.assign(name.begin(), name.end());
    if (e.compressed_size == MAX32 || e.size == MAX32 || e.local_header_offset == MAX32 || disk == MAX16) {
      if (auto r = read_zip64_extra(directory.subspan(p + CENTRAL_SIZE + name_length, extra), e, disk); !r)
        return std::unexpected(r.error());
    }
    if (e.local_header_offset > at.offset || e.compressed_size > at.offset - e.local_header_offset)
      return std::unexpected("zip entry " + e.name + " overlaps the directory");
    entries.push_back(std::move(e));
    p += CENTRAL_SIZE + name_length + extra + comment;
  }
  return entries;
}

const Entry* find_entry(const std::vector<Entry>& entries, std::string_view name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

Result<ByteRange> entry_range(const Entry& entry, std::uint64_t cap) {
  if (entry.compressed_size > cap || entry.size > cap)
    return std::unexpected("zip entry " + entry.name + " is too large (" + size_text(entry.size) + " bytes)");
  return ByteRange{entry.local_header_offset, LOCAL_SIZE + entry.name.size() + LOCAL_EXTRA_SLACK + entry.compressed_size};
}

Result<ByteRange> exact_entry_range(Bytes from_local_header, const Entry& entry) {
  if (from_local_header.size() < LOCAL_SIZE) return std::unexpected("zip entry " + entry.name + ": local header cut short");
  if (u32(from_local_header, 0) != LOCAL_SIGNATURE) return std::unexpected("zip entry " + entry.name + ": no local header where the directory says");
  std::uint64_t header = LOCAL_SIZE + std::uint64_t{u16(from_local_header, 26)} + u16(from_local_header, 28);
  if (entry.compressed_size > std::numeric_limits<std::uint64_t>::max() - header)
    return std::unexpected("zip entry " + entry.name + " is too large");
  return ByteRange{entry.local_header_offset, header + entry.compressed_size};
}

Result<std::vector<std::uint8_t>> entry_data(Bytes from_local_header, const Entry& entry, std::uint64_t cap) {
  const std::string what = "zip entry " + entry.name;
  if (entry.size > cap || entry.compressed_size > cap || entry.size > MAX_INFLATE ||
      entry.compressed_size > MAX_INFLATE)
    return std::unexpected(what + " is too large (" + size_text(entry.size) + " bytes)");
  if (entry.flags & ENCRYPTED) return std::unexpected(what + " is encrypted");
  auto range = exact_entry_range(from_local_header, entry);
  if (!range) return std::unexpected(range.error());
  if (range->length > from_local_header.size()) {
    std::string message(NEEDS_MORE);
    message += ": " + what + " takes " + size_text(range->length) + " bytes from its local header";
    return std::unexpected(message);
  }
  std::size_t name_length = u16(from_local_header, 26);
  if (name_length != entry.name.size() ||
      !std::equal(entry.name.begin(), entry.name.end(), from_local_header.begin() + LOCAL_SIZE))
    return std::unexpected(what + ": the local header names another file");
  Bytes data = from_local_header.subspan(static_cast<std::size_t>(range->length - entry.compressed_size),
                                         static_cast<std::size_t>(entry.compressed_size));
  std::vector<std::uint8_t> out;
  if (entry.method == STORED) {
    if (entry.compressed_size != entry.size) return std::unexpected(what + ": stored with two different sizes");
    out.assign(data.begin(), data.end());
  } else if (entry.method == DEFLATED) {
    out.resize(static_cast<std::size_t>(entry.size));
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(what + ": cannot start inflating");
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&z};
    // Both sides are below MAX_INFLATE, checked above.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    // One spare byte: an entry that inflates to more than it declares is caught, not cut.
    std::uint8_t spare = 0;
    z.next_out = out.empty() ? &spare : out.data();
    z.avail_out = out.empty() ? 1 : static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    if (rc == Z_BUF_ERROR && z.avail_out == 0 && !out.empty()) {
      z.next_out = &spare;
      z.avail_out = 1;
      rc = inflate(&z, Z_FINISH);
      if (z.avail_out == 0) return std::unexpected(what + " inflates to more than its declared " + size_text(entry.size) + " bytes");
    }
    if (rc != Z_STREAM_END) return std::unexpected(what + ": bad deflate data");
    if (z.total_out != entry.size) return std::unexpected(what + " inflates to other than its declared size");
  } else {
    return std::unexpected(what + ": compression method " + std::to_string(entry.method) + " is not supported");
  }
  auto crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data(), out.size());
  if (crc != entry.crc) return std::unexpected(what + ": CRC mismatch");
  return out;
}

}  // namespace voxtrel::android::apk
