#include "android/apk/zip.hpp"

#include <zlib.h>

#include <algorithm>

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

std::string size_text(std::uint64_t n) { return std::to_string(n); }

}  // namespace

Result<DirectoryLocation> locate_directory(Bytes tail, std::uint64_t file_size) {
  if (tail.size() > file_size) return std::unexpected("the zip tail is longer than the file");
  if (tail.size() < END_SIZE) return std::unexpected("not a zip file: too short for an end record");
  // The last end record whose comment reaches exactly to the end of the file.
  for (std::size_t at = tail.size() - END_SIZE + 1; at-- > 0;) {
    if (u32(tail, at) != END_SIGNATURE) continue;
    if (at + END_SIZE + u16(tail, at + 20) != tail.size()) continue;
    std::uint16_t disk = u16(tail, at + 4), directory_disk = u16(tail, at + 6);
    std::uint16_t on_disk = u16(tail, at + 8), count = u16(tail, at + 10);
    std::uint32_t size = u32(tail, at + 12), offset = u32(tail, at + 16);
    if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF)
      return std::unexpected("zip64 archives are not supported");
    if (disk != 0 || directory_disk != 0 || on_disk != count) return std::unexpected("multi-part zip archives are not supported");
    std::uint64_t end_offset = file_size - tail.size() + at;
    if (std::uint64_t{offset} + size > end_offset) return std::unexpected("the zip directory overlaps its end record");
    if (size > MAX_DIRECTORY_BYTES) return std::unexpected("the zip directory is too large (" + size_text(size) + " bytes)");
    if (std::uint64_t{count} * CENTRAL_SIZE > size) return std::unexpected("the zip directory is too small for its entry count");
    return DirectoryLocation{offset, size, count};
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
    e.local_header_offset = u32(directory, p + 42);
    if (e.compressed_size == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.local_header_offset == 0xFFFFFFFF)
      return std::unexpected("zip64 entries are not supported");
    if (!fits(directory, p + CENTRAL_SIZE, name_length + extra + comment))
      return std::unexpected("zip directory entry " + std::to_string(i) + " runs past the directory");
    auto name = directory.subspan(p + CENTRAL_SIZE, name_length);
    e.name.assign(name.begin(), name.end());
    if (e.local_header_offset + e.compressed_size > at.offset)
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
  return ByteRange{entry.local_header_offset, header + entry.compressed_size};
}

Result<std::vector<std::uint8_t>> entry_data(Bytes from_local_header, const Entry& entry, std::uint64_t cap) {
  const std::string what = "zip entry " + entry.name;
  if (entry.size > cap || entry.compressed_size > cap)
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
    // zlib counts in 32 bits: both sides are below the 4 GiB a zip without zip64 allows.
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
