#include "android/apk/chunk.hpp"

#include <bit>

namespace voxtrel::android::apk {

namespace {

constexpr std::uint32_t UTF8_FLAG = 1u << 8;
constexpr std::size_t POOL_HEADER_SIZE = 28;

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// Pools are meant to hold UTF-8, but nothing stops a file from holding any bytes: what leaves
// here is always valid UTF-8, so JSON and the page never see broken text.
std::string valid_utf8(Bytes in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    std::uint8_t b = in[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || in.size() - i <= static_cast<std::size_t>(extra)) {
      append_utf8(out, REPLACEMENT);
      ++i;
      continue;
    }
    std::uint32_t c = extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      std::uint8_t n = in[i + k];
      if ((n & 0xC0) != 0x80) { ok = false; break; }
      c = c << 6 | (n & 0x3Fu);
    }
    static constexpr std::uint32_t MIN_FOR[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < MIN_FOR[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      append_utf8(out, REPLACEMENT);
      ++i;
      continue;
    }
    append_utf8(out, c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

Result<Chunk> chunk_at(Bytes data, std::size_t at) {
  if (!fits(data, at, 8)) return std::unexpected("a chunk header runs past the end of the data");
  Chunk c;
  c.type = u16(data, at);
  c.header_size = u16(data, at + 2);
  std::uint32_t size = u32(data, at + 4);
  if (c.header_size < 8 || c.header_size > size)
    return std::unexpected("a chunk of type 0x" + std::to_string(c.type) + " has a bad header size");
  if (size > data.size() - at) return std::unexpected("a chunk runs past the end of the data");
  c.bytes = data.subspan(at, size);
  return c;
}

Result<StringPool> read_string_pool(const Chunk& chunk) {
  if (chunk.type != chunk_type::STRING_POOL) return std::unexpected("a string pool was expected");
  if (chunk.header_size < POOL_HEADER_SIZE) return std::unexpected("the string pool header is too short");
  Bytes b = chunk.bytes;
  StringPool pool;
  pool.chunk = b;
  pool.count = u32(b, 8);
  std::uint32_t flags = u32(b, 16);
  pool.utf8 = (flags & UTF8_FLAG) != 0;
  pool.strings_start = u32(b, 20);
  // Every string has a 4-byte offset after the header: a count the chunk cannot hold is a lie.
  if (pool.count > (b.size() - chunk.header_size) / 4) return std::unexpected("the string pool claims more strings than it holds");
  if (pool.count > 0 && (pool.strings_start < chunk.header_size + std::size_t{pool.count} * 4 || pool.strings_start > b.size()))
    return std::unexpected("the string pool's strings start outside it");
  return pool;
}

Result<std::string> StringPool::at(std::uint32_t index) const {
  if (index >= count) return std::unexpected("a string index is out of range");
  std::size_t header = u16(chunk, 2);
  std::uint32_t offset = u32(chunk, header + std::size_t{index} * 4);
  std::size_t at = strings_start + offset;
  if (at < strings_start || at >= chunk.size()) return std::unexpected("a string lies outside its pool");
  if (utf8) {
    // Two lengths, each one or two bytes: characters in UTF-16, then bytes.
    auto length = [&](std::size_t& p) -> std::optional<std::size_t> {
      auto first = u8_at(chunk, p);
      if (!first) return std::nullopt;
      ++p;
      if ((*first & 0x80) == 0) return *first;
      auto second = u8_at(chunk, p);
      if (!second) return std::nullopt;
      ++p;
      return (std::size_t{*first} & 0x7F) << 8 | *second;
    };
    auto chars = length(at);
    auto bytes = chars ? length(at) : std::nullopt;
    if (!bytes) return std::unexpected("a string's length runs past its pool");
    if (*bytes > MAX_STRING_BYTES) return std::unexpected("a string is too long");
    if (!fits(chunk, at, *bytes)) return std::unexpected("a string runs past its pool");
    return valid_utf8(chunk.subspan(at, *bytes));
  }
  auto first = u16_at(chunk, at);
  if (!first) return std::unexpected("a string's length runs past its pool");
  at += 2;
  std::size_t units = *first;
  if (units & 0x8000) {
    auto second = u16_at(chunk, at);
    if (!second) return std::unexpected("a string's length runs past its pool");
    at += 2;
    units = (units & 0x7FFF) << 16 | *second;
  }
  if (units * 3 > MAX_STRING_BYTES) return std::unexpected("a string is too long");
  if (!fits(chunk, at, units * 2)) return std::unexpected("a string runs past its pool");
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = u16(chunk, at + 2 * i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      std::uint32_t low = u16(chunk, at + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? REPLACEMENT : c);
  }
  return out;
}

std::string StringPool::get(std::uint32_t index) const {
  auto s = at(index);
  return s ? std::move(*s) : std::string();
}

std::optional<Value> value_at(Bytes b, std::size_t at) {
  if (!fits(b, at, 8)) return std::nullopt;
  return Value{b[at + 3], u32(b, at + 4)};
}

float complex_number(std::uint32_t data) {
  static constexpr float RADIX_SCALE[] = {1.0f / (1 << 8), 1.0f / (1 << 15), 1.0f / (1 << 23), 1.0f / (1u << 31)};
  auto mantissa = static_cast<std::int32_t>(data & 0xFFFFFF00u);
  return static_cast<float>(mantissa) * RADIX_SCALE[(data >> 4) & 3];
}

float as_float(std::uint32_t data) { return std::bit_cast<float>(data); }

}  // namespace voxtrel::android::apk
