// Helpers for the APK reader's tests: APKs built from small projects by Debian's `aapt`, what
// `aapt dump badging` says of them, an APK read through the byte-range steps the phone side
// uses, zip archives and binary XML written by hand for malformed cases, and pictures of SVG.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "android/apk/describe.hpp"
#include "android/apk/icon.hpp"
#include "android/apk/resources.hpp"
#include "android/apk/xml.hpp"
#include "android/apk/zip.hpp"

namespace voxtrel::android::apk::testing {

namespace fs = std::filesystem;
using Blob = std::vector<std::uint8_t>;

inline constexpr const char* FRAMEWORK = "/usr/share/android-framework-res/framework-res.apk";

inline Blob read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
inline Blob blob(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string run(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  pclose(f);
  return out;
}

// A folder of its own under the system's temporary folder, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "voxtrel-apk-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A PNG of one colour, w by h, written with zlib.
inline Blob solid_png(int w, int h, std::uint32_t rgba) {
  auto be32 = [](Blob& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  };
  auto chunk = [&](Blob& out, const char* type, const Blob& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    Blob body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Blob raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x)
      for (int s = 24; s >= 0; s -= 8) raw.push_back(static_cast<std::uint8_t>(rgba >> s));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Blob packed(size);
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  Blob header;
  be32(header, static_cast<std::uint32_t>(w));
  be32(header, static_cast<std::uint32_t>(h));
  header.insert(header.end(), {8, 6, 0, 0, 0});
  Blob out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

// A project for `aapt package`: the manifest, resource files, and the APK it builds.
struct Project {
  std::map<std::string, Blob> files;  // relative to the project: "AndroidManifest.xml", "res/..."
  Project& add(const std::string& path, std::string_view text) {
    files[path] = blob(text);
    return *this;
  }
  Project& add(const std::string& path, Blob bytes) {
    files[path] = std::move(bytes);
    return *this;
  }
};

inline std::string manifest(std::string_view application, std::string_view attributes = "android:versionName=\"1.0\"") {
  return "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"com.example.fixture\" " +
         std::string(attributes) + ">\n" + std::string(application) + "\n</manifest>\n";
}

// Builds the project with the reference tool; fails the test with its messages when it cannot.
// `options` go to `aapt package` as they are: `--split de` also writes NAME_de.apk beside it.
inline std::optional<fs::path> build(const Project& project, const TempDir& dir, const std::string& name = "app",
                                     const std::string& options = "") {
  fs::path root = dir.path / name;
  for (const auto& [path, bytes] : project.files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::create_directories(root / "res");
  fs::path apk = dir.path / (name + ".apk");
  std::string out =
      run("aapt package -f -M '" + (root / "AndroidManifest.xml").string() + "' -S '" + (root / "res").string() +
          "' -I " + FRAMEWORK + " " + options + " -F '" + apk.string() + "' 2>&1");
  if (!fs::exists(apk)) {
    ADD_FAILURE() << "aapt could not build the fixture: " << out;
    return std::nullopt;
  }
  return apk;
}

// What the reference tool says of an APK.
struct Badging {
  std::string package, version, label;
  std::map<std::string, std::string> labels;  // by locale as it writes them ("de", "de-AT", "sr-Latn")
  std::vector<std::string> locales;           // every locale of the APK but the default
  std::map<int, std::string> icons;           // by density
  std::string launcher_label, launcher_icon;
};

inline std::string quoted(const std::string& line, std::string_view key) {
  auto at = line.find(std::string(key) + "='");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return line.substr(at, line.find('\'', at) - at);
}

inline Badging badging(const fs::path& apk) {
  Badging b;
  std::string out = run("aapt dump badging '" + apk.string() + "' 2>/dev/null");
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    auto value = [&] {
      auto q = line.find('\'');
      return line.substr(q + 1, line.rfind('\'') - q - 1);
    };
    if (line.starts_with("package:")) {
      b.package = quoted(line, " name");
      b.version = quoted(line, "versionName");
    } else if (line.starts_with("application-label:")) {
      b.label = value();
    } else if (line.starts_with("application-label-")) {
      b.labels[line.substr(18, line.find(':') - 18)] = value();
    } else if (line.starts_with("application-icon-")) {
      b.icons[std::stoi(line.substr(17))] = value();
    } else if (line.starts_with("launchable-activity:")) {
      b.launcher_label = quoted(line, "label");
      b.launcher_icon = quoted(line, "icon");
    } else if (line.starts_with("locales:")) {
      for (std::size_t q = line.find('\''); q != std::string::npos; q = line.find('\'', line.find('\'', q + 1) + 1)) {
        std::string l = line.substr(q + 1, line.find('\'', q + 1) - q - 1);
        if (l != "--_--") b.locales.push_back(l);
      }
    }
  }
  return b;
}

// An APK read the way the phone side reads one: the tail, the directory, then single entries,
// counting the bytes asked for.
struct Apk {
  Blob file;
  std::vector<Entry> entries;
  std::uint64_t fetched = 0;

  Bytes fetch(ByteRange r) {
    Bytes all(file);
    if (r.offset > all.size()) return {};
    auto length = std::min<std::uint64_t>(r.length, all.size() - r.offset);
    fetched += length;
    return all.subspan(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(length));
  }

  static Result<Apk> open(Blob file) {
    Apk apk{std::move(file), {}, 0};
    std::uint64_t size = apk.file.size();
    std::uint64_t tail_length = std::min<std::uint64_t>(TAIL_BYTES, size);
    Bytes tail = apk.fetch({size - tail_length, tail_length});
    auto at = locate_directory(tail, size);
    if (!at) return std::unexpected(at.error());
    auto directory = slice(tail, size - tail_length, directory_range(*at));
    if (!directory) directory = apk.fetch(directory_range(*at));
    auto entries = read_directory(*directory, *at);
    if (!entries) return std::unexpected(entries.error());
    apk.entries = std::move(*entries);
    return apk;
  }

  Result<Blob> entry(std::string_view name, std::uint64_t cap = MAX_ENTRY_BYTES) {
    const Entry* e = find_entry(entries, name);
    if (!e) return std::unexpected("no entry " + std::string(name));
    auto range = entry_range(*e, cap);
    if (!range) return std::unexpected(range.error());
    Bytes bytes = fetch(*range);
    auto data = entry_data(bytes, *e, cap);
    if (!data && data.error().starts_with(NEEDS_MORE)) {
      auto exact = exact_entry_range(bytes, *e);
      if (!exact) return std::unexpected(exact.error());
      data = entry_data(fetch(*exact), *e, cap);
    }
    return data;
  }
};

// Everything the list shows of one APK, read as the phone side will.
struct Read {
  Manifest manifest;
  std::optional<ResourceTable> table;
  Description description;
};

inline Result<Read> read_apk(Apk& apk, std::string_view locale) {
  auto bytes = apk.entry(MANIFEST_ENTRY, MAX_MANIFEST_BYTES);
  if (!bytes) return std::unexpected(bytes.error());
  auto m = read_manifest(*bytes);
  if (!m) return std::unexpected(m.error());
  Read r{*m, std::nullopt, {}};
  if (find_entry(apk.entries, RESOURCES_ENTRY)) {
    auto table_bytes = apk.entry(RESOURCES_ENTRY, MAX_RESOURCES_BYTES);
    if (!table_bytes) return std::unexpected(table_bytes.error());
    auto table = read_resources(std::move(*table_bytes));
    if (!table) return std::unexpected(table.error());
    r.table.emplace(std::move(*table));
  }
  r.description = describe(r.manifest, r.table ? &*r.table : nullptr, locale);
  return r;
}

// An APK's resource table, read through the same steps.
inline Result<ResourceTable> read_table(const fs::path& path) {
  auto apk = Apk::open(read_file(path));
  if (!apk) return std::unexpected(apk.error());
  auto bytes = apk->entry(RESOURCES_ENTRY, MAX_RESOURCES_BYTES);
  if (!bytes) return std::unexpected(bytes.error());
  return read_resources(std::move(*bytes));
}

// The first icon that renders, in the description's order, fetching files as they are asked for.
struct Rendered {
  std::string path, data_url;
  std::vector<std::string> errors;  // of the icons tried before
  int rounds = 0;
};
inline Rendered render_first(Apk& apk, const Read& read) {
  Rendered out;
  for (const auto& icon : read.description.icons) {
    Files files;
    for (int round = 1; round <= MAX_DRAWABLE_DEPTH + 1; ++round) {
      auto step = render_icon(icon.path, files, *read.table, read.description.target);
      if (!step) {
        out.errors.push_back(step.error());
        break;
      }
      if (step->needs.empty()) {
        out.path = icon.path;
        out.data_url = step->data_url;
        out.rounds = round;
        return out;
      }
      for (const auto& need : step->needs) {
        auto bytes = apk.entry(need, MAX_ICON_FILE_BYTES);
        files[need] = bytes ? *bytes : Blob{};
      }
    }
  }
  return out;
}

// Pixels of a picture, RGBA, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return std::uint32_t{rgba[i]} << 24 | std::uint32_t{rgba[i + 1]} << 16 | std::uint32_t{rgba[i + 2]} << 8 | rgba[i + 3];
  }
};

inline std::optional<Picture> decode_png(const Blob& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture p{static_cast<int>(image.width), static_cast<int>(image.height), std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return std::nullopt;
  return p;
}

inline std::string decode_base64_url(std::string_view url) {
  auto comma = url.find(',');
  std::string b64(url.substr(comma + 1));
  std::string out(b64.size(), '\0');
  static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t n = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : b64) {
    auto v = ALPHABET.find(c);
    if (v == std::string::npos) continue;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<char>(acc >> bits & 0xFF);
    }
  }
  out.resize(n);
  return out;
}

// An SVG drawn by librsvg at size x size.
inline std::optional<Picture> draw_svg(std::string_view svg, int size) {
  TempDir dir;
  write_file(dir.path / "in.svg", svg);
  run("rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(size) + " '" + (dir.path / "in.svg").string() + "' -o '" +
      (dir.path / "out.png").string() + "' 2>&1");
  return decode_png(read_file(dir.path / "out.png"));
}

// Zip archives written by hand, to make them wrong in chosen ways.
namespace zip64 {
// Central directory fields of an entry that are maxed out and moved to its zip64 extra field.
inline constexpr unsigned SIZE = 1, COMPRESSED = 2, OFFSET = 4, DISK = 8;
}  // namespace zip64
struct ZipItem {
  std::string name;
  Blob data;
  bool deflate = true;
  std::size_t local_extra = 0;  // padding in the local header only
  unsigned zip64 = 0;           // zip64:: fields
};
// The zip64 end record and locator before the end record, and which of its fields are maxed out.
struct Zip64End {
  bool records = false;
  bool max_count = false, max_size = false, max_offset = false;
};
inline void put_le(Blob& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline Blob make_zip(const std::vector<ZipItem>& items, std::string_view comment = "", Zip64End end = {}) {
  Blob out, directory;
  auto le = put_le;
  for (const auto& item : items) {
    Blob stored = item.data;
    if (item.deflate) {
      z_stream z{};
      deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      stored.resize(deflateBound(&z, static_cast<uLong>(item.data.size())));
      z.next_in = const_cast<Bytef*>(item.data.data());
      z.avail_in = static_cast<uInt>(item.data.size());
      z.next_out = stored.data();
      z.avail_out = static_cast<uInt>(stored.size());
      deflate(&z, Z_FINISH);
      stored.resize(z.total_out);
      deflateEnd(&z);
    }
    auto crc = crc32(0, item.data.data(), static_cast<uInt>(item.data.size()));
    std::size_t offset = out.size();
    // The zip64 extra field holds the maxed-out fields in their fixed order.
    Blob extra;
    if (item.zip64) {
      Blob values;
      if (item.zip64 & zip64::SIZE) le(values, item.data.size(), 8);
      if (item.zip64 & zip64::COMPRESSED) le(values, stored.size(), 8);
      if (item.zip64 & zip64::OFFSET) le(values, offset, 8);
      if (item.zip64 & zip64::DISK) le(values, 0, 4);
      le(extra, 0x0001, 2);
      le(extra, values.size(), 2);
      extra.insert(extra.end(), values.begin(), values.end());
    }
    auto maxed = [&](unsigned field, std::uint64_t v) -> std::uint64_t { return item.zip64 & field ? 0xFFFFFFFF : v; };
    for (Blob* b : {&out, &directory}) {
      bool central = b == &directory;
      le(*b, central ? 0x02014b50 : 0x04034b50, 4);
      if (central) le(*b, 20, 2);
      le(*b, 20, 2);
      le(*b, 0, 2);
      le(*b, item.deflate ? 8 : 0, 2);
      le(*b, 0, 4);
      le(*b, crc, 4);
      le(*b, central ? maxed(zip64::COMPRESSED, stored.size()) : stored.size(), 4);
      le(*b, central ? maxed(zip64::SIZE, item.data.size()) : item.data.size(), 4);
      le(*b, item.name.size(), 2);
      le(*b, central ? extra.size() : item.local_extra, 2);
      if (central) {
        le(*b, 0, 2);
        le(*b, item.zip64 & zip64::DISK ? 0xFFFF : 0, 2);
        le(*b, 0, 2);
        le(*b, 0, 4);
        le(*b, maxed(zip64::OFFSET, offset), 4);
      }
      b->insert(b->end(), item.name.begin(), item.name.end());
      if (central) {
        b->insert(b->end(), extra.begin(), extra.end());
      } else {
        b->insert(b->end(), item.local_extra, 0);
        b->insert(b->end(), stored.begin(), stored.end());
      }
    }
  }
  std::size_t directory_offset = out.size();
  out.insert(out.end(), directory.begin(), directory.end());
  if (end.records) {
    std::size_t record = out.size();
    le(out, 0x06064b50, 4);
    le(out, 44, 8);
    le(out, 45, 2);
    le(out, 45, 2);
    le(out, 0, 4);
    le(out, 0, 4);
    le(out, items.size(), 8);
    le(out, items.size(), 8);
    le(out, directory.size(), 8);
    le(out, directory_offset, 8);
    le(out, 0x07064b50, 4);
    le(out, 0, 4);
    le(out, record, 8);
    le(out, 1, 4);
  }
  le(out, 0x06054b50, 4);
  le(out, 0, 4);
  le(out, end.max_count ? 0xFFFF : items.size(), 2);
  le(out, end.max_count ? 0xFFFF : items.size(), 2);
  le(out, end.max_size ? 0xFFFFFFFF : directory.size(), 4);
  le(out, end.max_offset ? 0xFFFFFFFF : directory_offset, 4);
  le(out, comment.size(), 2);
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

inline void put_u32(Blob& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64(Blob& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u16(Blob& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Binary XML written by hand: attribute names with ids come first in the pool, as the tools
// write them, so the resource map lines up with them.
struct XmlWriter {
  struct Attr {
    std::string name;
    Value value;
    std::string text = {};  // for strings
  };
  std::vector<std::string> strings;
  std::vector<std::uint32_t> ids;
  Blob nodes;
  bool utf8 = false;

  explicit XmlWriter(std::vector<std::pair<std::string, std::uint32_t>> attributes = {}) {
    for (auto& [name, id] : attributes) {
      strings.push_back(name);
      ids.push_back(id);
    }
  }
  std::uint32_t string(const std::string& s) {
    for (std::size_t i = 0; i < strings.size(); ++i)
      if (strings[i] == s) return static_cast<std::uint32_t>(i);
    strings.push_back(s);
    return static_cast<std::uint32_t>(strings.size() - 1);
  }
  static void le(Blob& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  XmlWriter& start(const std::string& name, const std::vector<Attr>& attributes = {}) {
    std::uint32_t ns = string(std::string(xml::ANDROID_NAMESPACE));
    std::uint32_t n = string(name);
    Blob c;
    le(c, chunk_type::XML_START_ELEMENT, 2);
    le(c, 16, 2);
    le(c, 16 + 20 + 20 * attributes.size(), 4);
    le(c, 1, 4);
    le(c, 0xFFFFFFFF, 4);
    le(c, 0xFFFFFFFF, 4);
    le(c, n, 4);
    le(c, 20, 2);
    le(c, 20, 2);
    le(c, attributes.size(), 2);
    le(c, 0, 6);
    for (const auto& a : attributes) {
      le(c, ns, 4);
      le(c, string(a.name), 4);
      std::uint32_t raw = a.value.type == value_type::STRING ? string(a.text) : 0xFFFFFFFF;
      le(c, raw, 4);
      le(c, 8, 2);
      le(c, 0, 1);
      le(c, a.value.type, 1);
      le(c, a.value.type == value_type::STRING ? raw : a.value.data, 4);
    }
    nodes.insert(nodes.end(), c.begin(), c.end());
    return *this;
  }
  XmlWriter& end() {
    Blob c;
    le(c, chunk_type::XML_END_ELEMENT, 2);
    le(c, 16, 2);
    le(c, 24, 4);
    le(c, 1, 4);
    le(c, 0xFFFFFFFF, 4);
    le(c, 0xFFFFFFFF, 4);
    le(c, 0, 4);
    nodes.insert(nodes.end(), c.begin(), c.end());
    return *this;
  }
  Blob pool() const {
    Blob data, offsets;
    for (const auto& s : strings) {
      le(offsets, data.size(), 4);
      if (utf8) {
        le(data, s.size(), 1);  // short strings only: one byte per length
        le(data, s.size(), 1);
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
      } else {
        le(data, s.size(), 2);
        for (unsigned char ch : s) le(data, ch, 2);
        le(data, 0, 2);
      }
    }
    while (data.size() % 4) data.push_back(0);
    Blob c;
    le(c, chunk_type::STRING_POOL, 2);
    le(c, 28, 2);
    le(c, 28 + offsets.size() + data.size(), 4);
    le(c, strings.size(), 4);
    le(c, 0, 4);
    le(c, utf8 ? 0x100 : 0, 4);
    le(c, 28 + offsets.size(), 4);
    le(c, 0, 4);
    c.insert(c.end(), offsets.begin(), offsets.end());
    c.insert(c.end(), data.begin(), data.end());
    return c;
  }
  Blob finish() const {
    Blob body = pool();
    if (!ids.empty()) {
      le(body, chunk_type::XML_RESOURCE_MAP, 2);
      le(body, 8, 2);
      le(body, 8 + 4 * ids.size(), 4);
      for (auto id : ids) le(body, id, 4);
    }
    body.insert(body.end(), nodes.begin(), nodes.end());
    Blob out;
    le(out, chunk_type::XML, 2);
    le(out, 8, 2);
    le(out, 8 + body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// A resource table written by hand, for shapes the reference tool never writes: one package
// (0x7f), a pool of short UTF-8 strings, and type chunks of one configuration each, whose entries
// are given as bytes with their offsets (so that entries may share bytes).
struct TableWriter {
  struct Type {
    std::uint8_t id = 1;
    std::uint16_t density = 0;
    std::vector<std::uint32_t> offsets;  // by entry index; 0xFFFFFFFF for none
    Blob entries;
  };
  std::vector<std::string> strings;
  std::vector<Type> types;

  static void le(Blob& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // A plain entry: its 8-byte header, then its value.
  static Blob simple(Value v) {
    Blob b;
    le(b, 8, 2);
    le(b, 0, 2);
    le(b, 0, 4);
    le(b, 8, 2);
    le(b, 0, 1);
    le(b, v.type, 1);
    le(b, v.data, 4);
    return b;
  }
  // A style's header (its items follow `size` bytes after its start), and one item.
  static Blob style(std::uint32_t parent, std::uint32_t count, std::uint16_t size = 16) {
    Blob b;
    le(b, size, 2);
    le(b, 1, 2);  // complex
    le(b, 0, 4);
    le(b, parent, 4);
    le(b, count, 4);
    b.resize(size, 0);
    return b;
  }
  static Blob item(std::uint32_t name, Value v) {
    Blob b;
    le(b, name, 4);
    le(b, 8, 2);
    le(b, 0, 1);
    le(b, v.type, 1);
    le(b, v.data, 4);
    return b;
  }
  std::uint32_t string(const std::string& s) {
    strings.push_back(s);
    return static_cast<std::uint32_t>(strings.size() - 1);
  }

  Blob finish() const {
    Blob pool_data, pool_offsets;
    for (const auto& s : strings) {
      le(pool_offsets, pool_data.size(), 4);
      le(pool_data, s.size(), 1);  // short strings only: one byte per length
      le(pool_data, s.size(), 1);
      pool_data.insert(pool_data.end(), s.begin(), s.end());
      pool_data.push_back(0);
    }
    while (pool_data.size() % 4) pool_data.push_back(0);
    Blob pool;
    le(pool, chunk_type::STRING_POOL, 2);
    le(pool, 28, 2);
    le(pool, 28 + pool_offsets.size() + pool_data.size(), 4);
    le(pool, strings.size(), 4);
    le(pool, 0, 4);
    le(pool, 0x100, 4);  // UTF-8
    le(pool, 28 + pool_offsets.size(), 4);
    le(pool, 0, 4);
    pool.insert(pool.end(), pool_offsets.begin(), pool_offsets.end());
    pool.insert(pool.end(), pool_data.begin(), pool_data.end());

    constexpr std::size_t PACKAGE_HEADER = 288, CONFIG = 64, TYPE_HEADER = 20 + CONFIG;
    Blob body;
    for (const auto& t : types) {
      Blob c;
      const std::size_t start = TYPE_HEADER + 4 * t.offsets.size();
      le(c, chunk_type::TABLE_TYPE, 2);
      le(c, TYPE_HEADER, 2);
      le(c, start + t.entries.size(), 4);
      le(c, t.id, 1);
      le(c, 0, 1);
      le(c, 0, 2);
      le(c, t.offsets.size(), 4);
      le(c, start, 4);
      Blob config(CONFIG, 0);
      put_u32(config, 0, CONFIG);
      put_u16(config, 14, t.density);
      c.insert(c.end(), config.begin(), config.end());
      for (auto o : t.offsets) le(c, o, 4);
      c.insert(c.end(), t.entries.begin(), t.entries.end());
      body.insert(body.end(), c.begin(), c.end());
    }
    Blob package;
    le(package, chunk_type::TABLE_PACKAGE, 2);
    le(package, PACKAGE_HEADER, 2);
    le(package, PACKAGE_HEADER + body.size(), 4);
    le(package, 0x7f, 4);
    package.resize(PACKAGE_HEADER, 0);  // no name, no type or key names
    package.insert(package.end(), body.begin(), body.end());
    Blob out;
    le(out, chunk_type::TABLE, 2);
    le(out, 12, 2);
    le(out, 12 + pool.size() + package.size(), 4);
    le(out, 1, 4);
    out.insert(out.end(), pool.begin(), pool.end());
    out.insert(out.end(), package.begin(), package.end());
    return out;
  }
};

// Ids of the hand-written tables below.
inline constexpr std::uint32_t STYLE_TYPE = 1, STRING_TYPE = 2, DRAWABLE_TYPE = 3;
inline constexpr std::uint32_t res_id(std::uint32_t type, std::uint32_t index) {
  return 0x7f000000 | type << 16 | index;
}

// A theme of `depth` styles, each the parent of the one before (style 0 is the theme): all but
// the last share one map of `items` items that name no attribute anyone asks for (the same item
// repeated, so that it deflates to little); the last holds `last`. Looking up an attribute of
// the last walks every item. The pool's string 0 is "Deep".
inline Blob theme_chain_table(std::size_t depth, std::uint32_t items,
                              const std::vector<std::pair<std::uint32_t, Value>>& last) {
  TableWriter w;
  w.string("Deep");
  TableWriter::Type styles{.id = STYLE_TYPE, .density = 0, .offsets = {}, .entries = {}};
  const std::size_t shared = depth - 1;
  const std::uint32_t map_at = static_cast<std::uint32_t>(16 * shared);
  for (std::size_t k = 0; k < shared; ++k) {
    // Each header reaches to the one map after all of them.
    styles.offsets.push_back(static_cast<std::uint32_t>(16 * k));
    Blob h = TableWriter::style(res_id(STYLE_TYPE, static_cast<std::uint32_t>(k + 1)), items,
                                static_cast<std::uint16_t>(map_at - 16 * k));
    h.resize(16);
    styles.entries.insert(styles.entries.end(), h.begin(), h.end());
  }
  Blob filler = TableWriter::item(0x7f0f0000, {value_type::INT_DEC, 1});
  styles.entries.reserve(styles.entries.size() + std::size_t{items} * filler.size() + 16 + 12 * last.size());
  for (std::uint32_t i = 0; i < items; ++i) styles.entries.insert(styles.entries.end(), filler.begin(), filler.end());
  styles.offsets.push_back(static_cast<std::uint32_t>(styles.entries.size()));
  Blob header = TableWriter::style(0, static_cast<std::uint32_t>(last.size()));
  styles.entries.insert(styles.entries.end(), header.begin(), header.end());
  for (const auto& [attr, value] : last) {
    Blob item = TableWriter::item(attr, value);
    styles.entries.insert(styles.entries.end(), item.begin(), item.end());
  }
  w.types.push_back(std::move(styles));
  return w.finish();
}

// An icon resource (drawable 0) that is a reference, in each of `configs` densities, to one of
// `aliases` further drawables (1..aliases), each a file in every one of those densities: the
// icon comes to configs x aliases entries and `configs` files ("res/c<density>.png").
inline Blob many_candidates_table(std::uint16_t configs, std::uint32_t aliases) {
  TableWriter w;
  for (std::uint16_t c = 0; c < configs; ++c) {
    TableWriter::Type t{
        .id = DRAWABLE_TYPE, .density = static_cast<std::uint16_t>(100 + c), .offsets = {}, .entries = {}};
    std::uint32_t path = w.string("res/c" + std::to_string(100 + c) + ".png");
    Blob icon = TableWriter::simple({value_type::REFERENCE, res_id(DRAWABLE_TYPE, 1 + c % aliases)});
    t.offsets.push_back(0);
    t.entries = icon;
    Blob file = TableWriter::simple({value_type::STRING, path});
    for (std::uint32_t a = 0; a < aliases; ++a) {
      t.offsets.push_back(static_cast<std::uint32_t>(t.entries.size()));
      t.entries.insert(t.entries.end(), file.begin(), file.end());
    }
    w.types.push_back(std::move(t));
  }
  return w.finish();
}

}  // namespace voxtrel::android::apk::testing
