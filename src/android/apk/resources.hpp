// The resource table (resources.arsc): packages, types in their configurations, entries, and the
// lookup of a resource for a locale and a screen density, following references and themes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/apk/budget.hpp"
#include "android/apk/chunk.hpp"

namespace voxtrel::android::apk {

inline constexpr std::size_t MAX_PACKAGES = 64;
// The system's own table has about 4,000 types in their configurations.
inline constexpr std::size_t MAX_TYPE_CHUNKS = 20'000;
// A chain of references (or of theme parents) longer than this is taken for a loop.
inline constexpr std::size_t MAX_REFERENCE_DEPTH = 32;
// An app has one language split for the user's language; a few more are taken, not hundreds.
inline constexpr std::size_t MAX_SPLITS = 8;

inline constexpr std::uint16_t DENSITY_MEDIUM = 160;
inline constexpr std::uint16_t DENSITY_ANY = 0xFFFE;
inline constexpr std::uint16_t DENSITY_NONE = 0xFFFF;

struct Locale {
  std::string language;  // lower case, "" for none
  std::string region;    // upper case letters or three digits
  std::string script;    // title case, e.g. "Latn"
  bool operator==(const Locale&) const = default;
};

// A program locale ("de_DE.UTF-8", "sr_RS@latin", "C") or a BCP 47 tag ("de-DE", "zh-Hant-TW",
// "b+sr+Latn"); nothing usable gives the empty locale.
Locale parse_locale(std::string_view text);

struct Config {
  Locale locale;
  std::uint16_t density = 0;  // 0 unspecified, else dpi, DENSITY_ANY or DENSITY_NONE
  std::uint16_t sdk = 0;
  std::uint8_t orientation = 0;
  std::uint8_t screen_size = 0;
  std::uint16_t smallest_width_dp = 0, width_dp = 0, height_dp = 0;
  bool other = false;  // night mode, carrier, keyboard, layout direction...: qualifiers never matched here
};

// What a lookup is for: the user's language, the density wanted (0: medium), and the theme whose
// attributes "?attr/..." values refer to (0: none); and the budget of the package it is for,
// which it spends from (none: each lookup gets a budget of its own, alone).
struct Target {
  Locale locale;
  std::uint16_t density = 0;
  std::uint32_t theme = 0;
  Budget* budget = nullptr;
};

// Where a type chunk's string values point: its own table's pool, which lookups see at
// `strings_base` (0 for the table's own chunks, past the pools before it for a split's).
struct StringSpan {
  std::uint32_t base = 0;
  std::uint32_t count = 0;
};

struct TypeChunk {
  Config config;
  Bytes chunk;
  std::size_t header_size = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t entries_start = 0;
  std::uint8_t flags = 0;
  StringSpan strings;
};

struct Package {
  std::uint32_t id = 0;
  std::string name;
  StringPool type_names;                      // by type id - 1
  std::vector<std::uint32_t> spec_entries;    // by type id - 1: how many entries the type has
  std::vector<std::vector<TypeChunk>> types;  // by type id - 1
};

// Owns the table's bytes; everything inside views them, so it moves but never copies.
struct ResourceTable {
  std::vector<std::uint8_t> bytes;
  StringPool strings;
  std::vector<Package> packages;
  // Configuration splits added with add_split: their type chunks sit in `packages` beside the
  // table's own, and their string values count on past `strings` in the order added.
  std::vector<ResourceTable> splits;

  ResourceTable() = default;
  ResourceTable(ResourceTable&&) = default;
  ResourceTable& operator=(ResourceTable&&) = default;
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;
};

Result<ResourceTable> read_resources(std::vector<std::uint8_t> bytes);

// Adds the table of a configuration split of the same app (split_config.de.apk: the base's
// package, types and entry ids, with only that language's configurations) so that lookups in
// `base` choose among the configurations of both. Refused, with `base` left as it was, when the
// split's packages, type names or entry counts are not the base's. A split's file paths (icons)
// name files inside the split's own APK: add language splits, whose entries are strings.
Result<void> add_split(ResourceTable& base, ResourceTable split);

struct ResourceEntry {
  Config config;
  StringSpan strings;  // of the chunk it is in; `value` already counts with it
  bool complex = false;
  Value value;               // a simple entry's value
  std::uint32_t parent = 0;  // a complex entry's parent (a style's parent style)
  Bytes map;                 // a complex entry's items: name id and value, 12 bytes each
};

// The entry in every configuration that has one; each configuration looked at costs a unit of
// `budget` (none when it runs out).
std::vector<ResourceEntry> entries(const ResourceTable& table, std::uint32_t id, Budget* budget = nullptr);
// The entry in the configuration that suits the target best.
std::optional<ResourceEntry> best_entry(const ResourceTable& table, std::uint32_t id, const Target& target);

// Whether a configuration applies to the target, and which of two applying ones is better.
bool applies(const Config& c, const Target& target);
bool better(const Config& a, const Config& b, const Target& target);

// Follows references and theme attributes to a plain value.
Result<Value> resolve(const ResourceTable& table, Value value, const Target& target);
// The value a theme (with its parents) gives an attribute; remembered in the target's budget.
Result<Value> theme_attribute(const ResourceTable& table, std::uint32_t theme, std::uint32_t attr, const Target& target);
// A string value's text from the table's pool, or a split's.
Result<std::string> string_of(const ResourceTable& table, Value value);

std::string hex(std::uint32_t n);

}  // namespace voxtrel::android::apk
