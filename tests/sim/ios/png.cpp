#include "sim/ios/png.hpp"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace voxtrel::sim::ios {

namespace {

constexpr int side = 60;

void put_big(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void chunk(std::string& out, const char* type, std::string_view data) {
  put_big(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + std::string(data);
  out += body;
  put_big(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string icon_png(std::string_view seed) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : seed) hash = (hash ^ c) * 16777619u;
  const unsigned char back[3] = {static_cast<unsigned char>(hash), static_cast<unsigned char>(hash >> 8), static_cast<unsigned char>(hash >> 16)};
  const unsigned char fore[3] = {static_cast<unsigned char>(255 - back[0]), static_cast<unsigned char>(255 - back[1]),
                                 static_cast<unsigned char>(255 - back[2])};

  // Each row: filter byte 0, then RGB pixels; a centred disc so the icon is not a flat square.
  std::vector<unsigned char> raw;
  raw.reserve(side * (1 + side * 3));
  for (int y = 0; y < side; ++y) {
    raw.push_back(0);
    for (int x = 0; x < side; ++x) {
      const int dx = x - side / 2, dy = y - side / 2;
      const unsigned char* colour = dx * dx + dy * dy < (side / 3) * (side / 3) ? fore : back;
      raw.insert(raw.end(), colour, colour + 3);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);

  std::string header;
  put_big(header, side);
  put_big(header, side);
  header += std::string{8, 2, 0, 0, 0};  // 8-bit RGB, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  // Says whose icon it is, so a test can tell one app's icon from another's.
  chunk(png, "tEXt", "Title" + std::string(1, '\0') + std::string(seed));
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace voxtrel::sim::ios
