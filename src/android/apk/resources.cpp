/*
 * Reads a compiled resource table into packages and type chunks that are views of the table's own
 * bytes, and answers lookups of a resource id for a target. Reading checks each type chunk's
 * layout and decodes its configuration; the entries themselves are decoded at each lookup. A
 * lookup gathers the entry from each configuration that has it, drops those that do not apply,
 * keeps the best, and follows references and theme attributes until a plain value is left. A
 * split's type chunks join the base's packages, with string indices counted on past the pools
 * before it. Lookups spend from a shared budget, and a spent budget looks like a missing entry, so
 * callers check it before reporting one.
 */
#include "android/apk/resources.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/hex.hpp"

namespace voxtrel::android::apk {

namespace {

constexpr std::size_t TABLE_HEADER = 12;
constexpr std::size_t PACKAGE_HEADER_MIN = 284;
constexpr std::size_t TYPE_HEADER_MIN = 20;
constexpr std::uint8_t FLAG_SPARSE = 0x01;
constexpr std::uint8_t FLAG_OFFSET16 = 0x02;
constexpr std::uint16_t ENTRY_COMPLEX = 0x0001;
constexpr std::uint16_t ENTRY_COMPACT = 0x0008;
// The offset of an entry that its configuration lacks. The 16-bit form marks this with 0xFFFF,
// which entry_in turns into this value.
constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFF;
// An index that no pool holds: in_table gives it to strings outside their pool, and add_split
// keeps the total count below it, so string_of always fails on it.
constexpr std::uint32_t NO_STRING = 0xFFFFFFFF;
// The package header: its name (128 UTF-16 units), then where its type names start.
constexpr std::size_t PACKAGE_NAME_AT = 12, PACKAGE_NAME_UNITS = 128, TYPE_NAMES_AT = 268;
constexpr std::uint8_t ORIENTATION_PORTRAIT = 1;
constexpr std::uint8_t SCREEN_SIZE_NORMAL = 2;
// The phone a lookup is for, as the reference tool pictures one: a portrait phone of normal size.
constexpr std::uint16_t PHONE_WIDTH_DP = 320, PHONE_HEIGHT_DP = 480;
// A target has no SDK level to compare with: levels up to this one pass, and between otherwise
// equal configurations the higher level wins.
constexpr std::uint16_t HIGHEST_SDK = 10000;

// Locale tags are ASCII whatever locale the process runs in.
std::string lower(std::string s) {
  for (auto& c : s) c = ascii::to_lower(c);
  return s;
}
std::string upper(std::string s) {
  for (auto& c : s) c = ascii::is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}
bool all_of_class(std::string_view s, bool (*is)(char)) { return std::all_of(s.begin(), s.end(), is); }

// Old and new codes of the same languages.
std::string canonical_language(std::string language) {
  if (language == "iw") return "he";
  if (language == "in") return "id";
  if (language == "ji") return "yi";
  return language;
}

// Two- or three-letter codes, either as two plain bytes or packed into 15 bits.
std::string unpack_code(std::uint8_t a, std::uint8_t b, char base) {
  // The packed form holds three 5-bit numbers counted from `base`: the first in the low bits of b,
  // the second split across both bytes, the third in bits 2 to 6 of a. With base 'a', the bytes AD
  // 05 give 5, 8 and 11, which is "fil"; regions use base '0' for codes of three digits.
  if (a & 0x80) {
    char out[3] = {static_cast<char>((b & 0x1f) + base), static_cast<char>(((b & 0xe0) >> 5) + ((a & 0x03) << 3) + base),
                   static_cast<char>(((a & 0x7c) >> 2) + base)};
    return std::string(out, 3);
  }
  if (a == 0) return {};
  std::string s{static_cast<char>(a), static_cast<char>(b)};
  return s;
}

// Offsets count from the configuration's own size field. Older tables write shorter
// configurations, so a field past the end reads as 0, which means unspecified.
Config read_config(Bytes c) {
  Config out;
  auto byte = [&](std::size_t at) -> std::uint8_t { return at < c.size() ? c[at] : 0; };
  auto word = [&](std::size_t at) -> std::uint16_t { return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8); };
  out.locale.language = canonical_language(lower(unpack_code(byte(8), byte(9), 'a')));
  out.locale.region = upper(unpack_code(byte(10), byte(11), '0'));
  out.orientation = byte(12);
  out.density = word(14);
  out.sdk = word(24);
  std::uint8_t screen_layout = byte(28);
  out.screen_size = screen_layout & 0x0f;
  out.smallest_width_dp = word(30);
  out.width_dp = word(32);
  out.height_dp = word(34);
  // The script is up to four characters, ended early by a zero, and is put in title case because
  // scripts are compared as plain text.
  if (byte(36)) {
    std::string script;
    for (std::size_t i = 36; i < 40 && byte(i); ++i) script += static_cast<char>(byte(i));
    if (!script.empty()) script = upper(script.substr(0, 1)) + lower(script.substr(1));
    out.locale.script = script;
  }
  bool variant = byte(40) != 0;
  // One qualifier that lookups cannot match rules out the whole configuration, however well its
  // language or density suits. Landscape counts among them; portrait and unspecified orientation
  // do not.
  out.other = word(4) || word(6) ||                               // carrier
              byte(13) || byte(16) || byte(17) || byte(18) ||   // touch screen, keyboard, navigation
              word(20) || word(22) || word(26) ||               // screen pixels, minor version
              (screen_layout & 0xf0) || byte(29) ||             // long, layout direction; ui mode and night
              byte(48) || byte(49) || variant ||                // round, colour mode, locale variant
              (out.orientation != 0 && out.orientation != ORIENTATION_PORTRAIT);
  return out;
}

// How well a configuration's locale suits the wanted one: higher is better, -1 does not apply.
bool is_pseudo_region(std::string_view region) { return region == "XA" || region == "XB" || region == "XC"; }

// A configuration without a language scores 0, so it applies as the fallback but loses to any
// match. A language match scores 11 to 13, and 10 more with a matching script. For a wanted
// "de-AT", "de-AT" scores 13, plain "de" 12 and "de-DE" 11: the general language is preferred to
// another region's.
int locale_score(const Locale& have, const Locale& want) {
  if (have.language.empty()) return 0;
  if (canonical_language(have.language) != canonical_language(want.language)) return -1;
  // Pseudo-locales (accented English, mirrored Arabic) are for testing: only asked for exactly.
  if (is_pseudo_region(have.region) && have.region != want.region) return -1;
  if (!have.script.empty() && have.script != want.script) return -1;
  int region = have.region == want.region ? 3 : have.region.empty() ? 2 : 1;
  return 10 * (have.script.empty() ? 1 : 2) + region;
}

// Chinese is one language in two scripts: a region tells which one a speaker reads.
std::string chinese_script(std::string_view region) {
  return region == "TW" || region == "HK" || region == "MO" ? "Hant" : "Hans";
}

Locale effective(const Locale& want) {
  Locale l = want;
  l.language = canonical_language(l.language);
  return l;
}

// Covers configurations that name a Chinese region but no script, where the region implies one.
// For a wanted "zh-TW", "zh-CN" implies Hans and is refused, while "zh-HK" implies Hant and may
// stand in. Plain "zh" is not refused here.
bool chinese_scripts_differ(const Locale& have, const Locale& want) {
  if (have.language != "zh" || want.language != "zh" || !have.script.empty() || have.region.empty()) return false;
  // A script the user names outranks the one the region suggests.
  std::string wanted = !want.script.empty() ? want.script : chinese_script(want.region);
  return chinese_script(have.region) != wanted;
}

// A string value as lookups see it: in the pool of the table its chunk came from.
Value in_table(Value v, StringSpan strings) {
  // With base 1000 and count 50, index 5 becomes 1005. Index 50 must not become 1050, which could
  // be another split's string, so it becomes NO_STRING.
  if (v.type == value_type::STRING) v.data = v.data < strings.count ? strings.base + v.data : NO_STRING;
  return v;
}

// Finds the entry's offset in whichever of three index forms the chunk uses, then decodes the
// entry as compact, complex or simple. An absent entry and a malformed one both give nullopt, so a
// damaged entry is passed over in favour of other configurations.
std::optional<ResourceEntry> entry_in(const TypeChunk& t, std::uint32_t index) {
  Bytes c = t.chunk;
  std::uint32_t offset = NO_ENTRY;
  // Sparse chunks hold pairs of a 16-bit entry index and a 16-bit offset, sorted by index, hence
  // the bisection. Here entry_count is the number of pairs, not a bound on the index.
  if (t.flags & FLAG_SPARSE) {
    std::uint32_t lo = 0, hi = t.entry_count;
    while (lo < hi) {
      std::uint32_t mid = lo + (hi - lo) / 2;
      std::uint16_t at = u16(c, t.header_size + std::size_t{mid} * 4);
      if (at == index) {
        // Stored in units of 4 bytes, as in the 16-bit form below: a stored 3 means byte 12 from
        // entries_start.
        offset = std::uint32_t{u16(c, t.header_size + std::size_t{mid} * 4 + 2)} * 4;
        break;
      }
      if (at < index) lo = mid + 1;
      else hi = mid;
    }
  } else if (index < t.entry_count) {
    if (t.flags & FLAG_OFFSET16) {
      std::uint16_t o = u16(c, t.header_size + std::size_t{index} * 2);
      if (o != 0xFFFF) offset = std::uint32_t{o} * 4;
    } else {
      offset = u32(c, t.header_size + std::size_t{index} * 4);
    }
  }
  if (offset == NO_ENTRY) return std::nullopt;
  std::size_t at = std::size_t{t.entries_start} + offset;
  // Eight bytes hold a whole compact entry, or the size, flags and name of the other kinds; those
  // check the rest for themselves.
  if (!fits(c, at, 8)) return std::nullopt;
  ResourceEntry e;
  e.config = t.config;
  e.strings = t.strings;
  std::uint16_t size = u16(c, at), flags = u16(c, at + 2);
  // A compact entry has no size field and keeps its value's type in the high byte of the flags, so
  // this case must come before `size` is used.
  if (flags & ENTRY_COMPACT) {
    e.value = in_table(Value{static_cast<std::uint8_t>(flags >> 8), u32(c, at + 4)}, t.strings);
    return e;
  }
  if (flags & ENTRY_COMPLEX) {
    // Sixteen bytes are needed to reach the parent at 8 and the item count at 12. The fits check
    // also keeps the subtraction below from wrapping.
    if (size < 16 || !fits(c, at, size)) return std::nullopt;
    e.complex = true;
    e.parent = u32(c, at + 8);
    std::uint32_t count = u32(c, at + 12);
    // Dividing the room left, instead of multiplying the count, keeps a huge count from
    // overflowing: with 100 bytes left, at most 8 items of 12 bytes are accepted.
    if (count > (c.size() - at - size) / 12) return std::nullopt;
    e.map = c.subspan(at + size, std::size_t{count} * 12);
    return e;
  }
  auto v = size >= 8 ? value_at(c, at + size) : std::nullopt;
  if (!v) return std::nullopt;
  e.value = in_table(*v, t.strings);
  return e;
}

// The top byte of a resource id is its package: 0x7f010002 is looked for in package 0x7f. Gives
// null when the table has no such package. The pointer goes into `packages` and lasts only until
// that vector changes.
const Package* package_of(const ResourceTable& table, std::uint32_t id) {
  for (const auto& p : table.packages)
    if (p.id == id >> 24) return &p;
  return nullptr;
}

// Fills a local package and adds it to the table only once every chunk in it has been read.
// `type_chunks` runs on across the packages of a table, so the limit holds for the table as a
// whole.
Result<void> read_package(ResourceTable& table, const Chunk& chunk, std::size_t& type_chunks) {
  if (chunk.header_size < PACKAGE_HEADER_MIN) return std::unexpected("resource table: a package header is too short");
  Package package;
  package.id = u32(chunk.bytes, 8);
  if (package.id == 0 || package.id > 0xFF) return std::unexpected("resource table: a package has a bad id " + hex(package.id));
  Bytes data = chunk.bytes;
  // Package names are Java names: ASCII.
  for (std::size_t i = 0; i < PACKAGE_NAME_UNITS; ++i) {
    // The least header size checked above covers the whole name field, bytes 12 to 268. A shorter
    // name ends at its first zero unit.
    std::uint16_t unit = u16(data, PACKAGE_NAME_AT + 2 * i);
    if (unit == 0) break;
    package.name += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  // The type names matter only to fit a split to its base: a table without them still reads.
  if (std::uint32_t names = u32(data, TYPE_NAMES_AT); names >= chunk.header_size) {
    auto c = chunk_at(data, names);
    auto pool =
        c && c->type == chunk_type::STRING_POOL ? read_string_pool(*c) : Result<StringPool>(std::unexpected(""));
    if (pool) package.type_names = *pool;
  }
  for (std::size_t at = chunk.header_size; at < data.size();) {
    auto c = chunk_at(data, at);
    if (!c) return std::unexpected("resource table: " + c.error());
    at += c->bytes.size();
    // Type ids start at 1 and their slots at 0. Both vectors grow together here, and ids that are
    // skipped leave empty slots. The header must reach 16 bytes for the entry count at 12 to lie
    // inside it.
    if (c->type == chunk_type::TABLE_TYPE_SPEC && c->header_size >= 16 && c->bytes[8] != 0) {
      std::uint8_t type_id = c->bytes[8];
      if (package.spec_entries.size() < type_id) package.spec_entries.resize(type_id);
      if (package.types.size() < type_id) package.types.resize(type_id);
      package.spec_entries[type_id - 1] = u32(c->bytes, 12);
      continue;
    }
    // Chunks of other kinds are stepped over, not refused.
    if (c->type != chunk_type::TABLE_TYPE) continue;
    // The 4 extra bytes are the configuration's size field, read below; they also keep the
    // subtraction in its check from wrapping.
    if (c->header_size < TYPE_HEADER_MIN + 4) return std::unexpected("resource table: a type header is too short");
    if (++type_chunks > MAX_TYPE_CHUNKS) return std::unexpected("resource table: too many types");
    TypeChunk t;
    Bytes b = c->bytes;
    std::uint8_t type_id = b[8];
    t.flags = b[9];
    t.entry_count = u32(b, 12);
    t.entries_start = u32(b, 16);
    t.header_size = c->header_size;
    t.chunk = b;
    std::uint32_t config_size = u32(b, 20);
    if (type_id == 0) return std::unexpected("resource table: a type has id 0");
    // The size counts its own 4 bytes, and the configuration must end within the type's header.
    if (config_size < 4 || config_size > c->header_size - TYPE_HEADER_MIN) return std::unexpected("resource table: a configuration has a bad size");
    // Bytes per index item: a sparse pair takes 4, a short offset 2, a plain offset 4. When both
    // flags are set sparse wins, and entry_in tests the flags in the same order.
    std::size_t width = (t.flags & (FLAG_SPARSE)) ? 4 : (t.flags & FLAG_OFFSET16) ? 2 : 4;
    // Makes sure the whole index lies inside the chunk and before the entries, which entry_in
    // relies on. With a header of 84 bytes and 10 plain offsets, entries may start at 124 at the
    // earliest. The offsets themselves are checked only when an entry is read.
    if (t.entry_count > (b.size() - t.header_size) / width || t.entries_start > b.size() ||
        t.entries_start < t.header_size + std::size_t{t.entry_count} * width)
      return std::unexpected("resource table: a type's entries lie outside it");
    t.config = read_config(b.subspan(TYPE_HEADER_MIN, config_size));
    if (package.types.size() < type_id) package.types.resize(type_id);
    package.types[type_id - 1].push_back(t);
  }
  // Lookups take the first package with an id, so a second one would be out of reach.
  for (const auto& p : table.packages)
    if (p.id == package.id) return std::unexpected("resource table: two packages with id " + hex(package.id));
  table.packages.push_back(std::move(package));
  return {};
}

}  // namespace

std::string hex(std::uint32_t n) { return "0x" + hex_digits(n, 8); }

// Cuts off modifier and charset, splits the rest at '-' or '_', and takes language, script and
// region by their length and kind; other subtags are skipped. "sr_RS@latin" gives language sr,
// region RS and script Latn, while "C" and "POSIX" fail the language test and give the empty
// locale.
Locale parse_locale(std::string_view text) {
  Locale l;
  // Rewritten with dashes, the text has no '+' left, so this calls itself only once.
  if (text.starts_with("b+")) {
    std::string s(text.substr(2));
    std::replace(s.begin(), s.end(), '+', '-');
    return parse_locale(s);
  }
  std::string modifier;
  // The modifier is taken before the charset is cut: in "sr_RS.UTF-8@latin" it comes after the dot
  // and would be lost with it.
  if (auto at = text.find('@'); at != text.npos) {
    modifier = text.substr(at + 1);
    text = text.substr(0, at);
  }
  if (auto dot = text.find('.'); dot != text.npos) text = text.substr(0, dot);
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find_first_of("-_", start);
    parts.emplace_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) break;
    start = end + 1;
  }
  if (parts.empty() || parts[0].size() < 2 || parts[0].size() > 3 || !all_of_class(parts[0], ascii::is_alpha)) return {};
  l.language = canonical_language(lower(parts[0]));
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // A one-letter subtag starts an extension ("en-US-u-fw-mon", Android 14's regional
    // preferences): nothing after it is a region or script.
    if (p.size() == 1) break;
    // A script counts only before the region, as in "zh-Hant-TW"; four letters after a region are
    // ignored.
    if (p.size() == 4 && all_of_class(p, ascii::is_alpha) && l.script.empty() && l.region.empty())
      l.script = upper(p.substr(0, 1)) + lower(p.substr(1));
    else if (((p.size() == 2 && all_of_class(p, ascii::is_alpha)) || (p.size() == 3 && all_of_class(p, ascii::is_digit))) && l.region.empty())
      l.region = upper(p);
  }
  // A modifier replaces a script found in the tag; others, such as "euro", change nothing.
  if (modifier == "latin") l.script = "Latn";
  else if (modifier == "cyrillic") l.script = "Cyrl";
  return l;
}

// Decides only whether a configuration may be used at all. Density is not tested, since a drawable
// of any density can be scaled; better() ranks it.
bool applies(const Config& c, const Target& target) {
  if (c.other) return false;
  Locale want = effective(target.locale);
  if (locale_score(c.locale, want) < 0 || chinese_scripts_differ(c.locale, want)) return false;
  if (c.sdk > HIGHEST_SDK) return false;
  // Each size is a minimum the screen must reach, and 0 asks for nothing: a smallest width of 320
  // applies, one of 600 does not.
  if (c.smallest_width_dp > PHONE_WIDTH_DP || c.width_dp > PHONE_WIDTH_DP || c.height_dp > PHONE_HEIGHT_DP) return false;
  if (c.screen_size > SCREEN_SIZE_NORMAL) return false;
  return true;
}

// Expects two configurations that both apply. The first quality in which they differ decides, in
// the order tested, so a closer language beats any density. Equal ones give false both ways, which
// lets best_entry keep the one it met first.
bool better(const Config& a, const Config& b, const Target& target) {
  Locale want = effective(target.locale);
  int la = locale_score(a.locale, want), lb = locale_score(b.locale, want);
  if (la != lb) return la > lb;
  if (a.smallest_width_dp != b.smallest_width_dp) return a.smallest_width_dp > b.smallest_width_dp;
  if (a.width_dp != b.width_dp) return a.width_dp > b.width_dp;
  if (a.height_dp != b.height_dp) return a.height_dp > b.height_dp;
  if (a.screen_size != b.screen_size) return a.screen_size > b.screen_size;
  // Landscape has been refused by applies(), so an orientation other than 0 is portrait here, more
  // specific than none.
  if (a.orientation != b.orientation) return a.orientation != 0;
  if (a.density != b.density) {
    // Any density draws at every size; otherwise the bucket nearest above the wanted one,
    // since scaling down looks better than scaling up.
    int mine = a.density ? a.density : DENSITY_MEDIUM;
    int other = b.density ? b.density : DENSITY_MEDIUM;
    if (mine == DENSITY_ANY) return true;
    if (other == DENSITY_ANY) return false;
    int wanted = target.density == 0 || target.density == DENSITY_ANY ? DENSITY_MEDIUM : target.density;
    // Sorts the two densities and remembers which side `a` is on, so that the rules below speak
    // only of high and low.
    int high = mine, low = other;
    bool mine_bigger = true;
    if (low > high) {
      std::swap(high, low);
      mine_bigger = false;
    }
    // When both are at or below the wanted density the higher wins; when both are at or above it,
    // the lower.
    if (wanted >= high) return mine_bigger;
    if (low >= wanted) return !mine_bigger;
    // With the wanted density between the two, the lower wins only if it is close and the higher
    // far off. For 240, 213 beats 480, as 186 * 480 = 89280 exceeds 57600; but 160 loses to 320,
    // as 80 * 320 = 25600 does not.
    if ((2 * low - wanted) * high > wanted * wanted) return !mine_bigger;
    return mine_bigger;
  }
  return a.sdk > b.sdk;
}

// An id splits into package, type and entry: 0x7f010002 is entry 2 of type 1 in package 0x7f. An
// unknown package or type gives an empty list, not an error.
std::vector<ResourceEntry> entries(const ResourceTable& table, std::uint32_t id, Budget* budget) {
  std::vector<ResourceEntry> out;
  const Package* p = package_of(table, id);
  std::uint32_t type = (id >> 16) & 0xFF;
  if (!p || type == 0 || type > p->types.size()) return out;
  // The cost is charged before any chunk is read. The empty list returned here looks like a
  // missing resource; only the budget tells them apart.
  if (budget && !budget->spend(1 + p->types[type - 1].size())) return out;
  for (const auto& t : p->types[type - 1])
    if (auto e = entry_in(t, id & 0xFFFF)) out.push_back(*e);
  return out;
}

std::optional<ResourceEntry> best_entry(const ResourceTable& table, std::uint32_t id, const Target& target) {
  std::optional<ResourceEntry> best;
  // A later entry must be strictly better to replace the kept one. A split's chunks come after the
  // base's, so on a tie the base's entry stays.
  for (auto& e : entries(table, id, target.budget))
    if (applies(e.config, target) && (!best || better(e.config, best->config, target))) best = std::move(e);
  return best;
}

namespace {

// The theme and its parents, each style's items compared one by one: every style and item
// costs its unit of the budget, so that a long chain of huge styles ends early.
Result<Value> walk_theme(const ResourceTable& table, std::uint32_t theme, std::uint32_t attr, const Target& target) {
  // The target must have a budget here; theme_attribute makes one when the caller gave none.
  Budget& budget = *target.budget;
  std::vector<std::uint32_t> seen;
  for (std::uint32_t style = theme; style != 0;) {
    if (std::find(seen.begin(), seen.end(), style) != seen.end() || seen.size() >= MAX_REFERENCE_DEPTH)
      return std::unexpected("theme " + hex(theme) + " has a loop of parents");
    seen.push_back(style);
    auto e = best_entry(table, style, target);
    // Asked first, because a spent budget also leaves `e` empty and would be reported as a missing
    // style.
    if (budget.over()) return std::unexpected(budget.error());
    if (!e || !e->complex) return std::unexpected("theme attribute " + hex(attr) + " has no value (no style " + hex(style) + ")");
    if (!budget.spend(e->map.size() / 12)) return std::unexpected(budget.error());
    // Children are searched before parents, so the nearest style that sets the attribute wins.
    // Items are raw bytes, unlike a simple entry's value, so their string indices still have to go
    // through in_table.
    for (std::size_t at = 0; at + 12 <= e->map.size(); at += 12)
      if (u32(e->map, at) == attr) return in_table(*value_at(e->map, at + 4), e->strings);
    style = e->parent;
  }
  return std::unexpected("theme attribute " + hex(attr) + " has no value");
}

// Empty parts keep their dashes, so different locales cannot run together: "de--DE" has a region
// and no script.
std::string locale_key(const Locale& l) { return l.language + "-" + l.script + "-" + l.region; }

}  // namespace

Result<Value> theme_attribute(const ResourceTable& table, std::uint32_t theme, std::uint32_t attr,
                              const Target& target) {
  // Without a shared budget the call runs again with one of its own, which bounds the work; what
  // it remembers is gone when the call returns.
  if (!target.budget) {
    Budget own;
    Target t = target;
    t.budget = &own;
    return theme_attribute(table, theme, attr, t);
  }
  Budget& budget = *target.budget;
  if (!budget.spend(1)) return std::unexpected(budget.error());
  // Theme, attribute, density and locale are the parts of the request that the walk's answer
  // depends on; leaving one out would hand one target's value to another.
  Budget::ThemeKey key{theme, attr, target.density, locale_key(target.locale)};
  if (auto it = budget.themes.find(key); it != budget.themes.end()) return it->second;
  auto v = walk_theme(table, theme, attr, target);
  // Failed lookups are remembered too, except those where the budget ran out, which say nothing
  // about the attribute. Once the store is full, lookups still work but are not kept.
  if (!budget.over() && budget.themes.size() < MAX_THEME_LOOKUPS_KEPT) budget.themes.emplace(std::move(key), v);
  return v;
}

// Goes one step per turn, from a reference to its best entry or from an attribute to the theme's
// value, until the value is neither. Ids already visited are kept, so that a loop is reported as
// such.
Result<Value> resolve(const ResourceTable& table, Value value, const Target& target) {
  if (!target.budget) {
    Budget own;
    Target t = target;
    t.budget = &own;
    return resolve(table, value, t);
  }
  Budget& budget = *target.budget;
  std::vector<std::uint32_t> seen;
  while (value.is_reference() || value.is_attribute()) {
    if (!budget.spend(1)) return std::unexpected(budget.error());
    std::uint32_t id = value.data;
    // A null reference is an error here, not an empty value.
    if (id == 0) return std::unexpected("a reference to nothing");
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return std::unexpected("a loop of references through " + hex(id));
    if (seen.size() >= MAX_REFERENCE_DEPTH) return std::unexpected("a chain of references is too long");
    seen.push_back(id);
    if (value.is_attribute()) {
      if (target.theme == 0) return std::unexpected("theme attribute " + hex(id) + " has no value");
      auto v = theme_attribute(table, target.theme, id, target);
      if (!v) return v;
      // The theme's value may itself be a reference or another attribute, so it goes round the
      // loop again.
      value = *v;
      continue;
    }
    if (!package_of(table, id)) return std::unexpected("resource " + hex(id) + " belongs to another package");
    auto e = best_entry(table, id, target);
    if (budget.over()) return std::unexpected(budget.error());
    if (!e) return std::unexpected("resource " + hex(id) + " does not exist");
    // A complex entry, such as a style, is a map of items and has no one value to go on with.
    if (e->complex) return std::unexpected("resource " + hex(id) + " is not a single value");
    value = e->value;
  }
  return value;
}

// Undoes the numbering of in_table by taking off each pool's count in turn. With 1000 strings in
// the table and splits of 50 and 30, index 1060 becomes 60, then 10, the second split's string 10.
// The splits must stay in the order they were added.
Result<std::string> string_of(const ResourceTable& table, Value value) {
  if (value.type != value_type::STRING) return std::unexpected("a string was expected");
  std::uint32_t index = value.data;
  if (index < table.strings.count) return table.strings.at(index);
  index -= table.strings.count;
  for (const auto& split : table.splits) {
    if (index < split.strings.count) return split.strings.at(index);
    index -= split.strings.count;
  }
  return std::unexpected("a string index is out of range");
}

namespace {

// How many entries a type of a package has: as its spec says, else as its chunks hold.
std::uint32_t entry_limit(const Package& p, std::size_t type_index) {
  // Takes the larger of the spec's count and those of the chunks. Sparse chunks are left out, as
  // they count the entries present and not the highest id.
  std::uint32_t n = type_index < p.spec_entries.size() ? p.spec_entries[type_index] : 0;
  if (type_index < p.types.size())
    for (const auto& t : p.types[type_index])
      if (!(t.flags & FLAG_SPARSE)) n = std::max(n, t.entry_count);
  return n;
}

// Whether a split's package fits the base's: the same name, and each type the split has
// configurations of is the base's type of that id, with no more entries. aapt2's TableFlattener,
// which writes bundletool's splits, keeps the base's type ids (filling gaps in the type names with
// "?N") and counts a type's entries up to its highest id, so a split never has more than its base;
// aapt's `package --split` writes the base's counts.
Result<void> fits_base(const Package& base, const Package& split) {
  const std::string what = "resource split: ";
  if (split.name != base.name)
    return std::unexpected(what + "its package is " + split.name + ", not the base's " + base.name);
  for (std::size_t i = 0; i < split.types.size(); ++i) {
    if (split.types[i].empty()) continue;
    const std::string id = std::to_string(i + 1);
    // A limit of 0 also catches an id that is only an empty slot in the base.
    if (i >= base.types.size() || entry_limit(base, i) == 0)
      return std::unexpected(what + "type " + id + " is not in the base");
    std::string name = split.type_names.get(static_cast<std::uint32_t>(i));
    // An empty name is refused because two tables without type names would otherwise seem to
    // agree.
    if (name.empty() || name != base.type_names.get(static_cast<std::uint32_t>(i)))
      return std::unexpected(what + "type " + id + " (" + name + ") is another type in the base");
    const std::uint32_t limit = entry_limit(base, i);
    for (const auto& t : split.types[i]) {
      bool fits = t.entry_count <= limit;
      // A sparse chunk lists its entry ids: the last is the highest.
      if (fits && (t.flags & FLAG_SPARSE) && t.entry_count > 0)
        fits = u16(t.chunk, t.header_size + std::size_t{t.entry_count - 1} * 4) < limit;
      if (!fits)
        return std::unexpected(what + "type " + name + " has more entries than the base's " + std::to_string(limit));
    }
  }
  return {};
}

}  // namespace

Result<void> add_split(ResourceTable& base, ResourceTable split) {
  if (base.splits.size() >= MAX_SPLITS) return std::unexpected("resource split: too many splits");
  // String numbering and string_of go only one level deep, so strings of nested splits could not
  // be found.
  if (!split.splits.empty()) return std::unexpected("resource split: it has splits of its own");
  // Summed in 64 bits, so that the check against the 32-bit index range cannot itself wrap.
  std::uint64_t strings_base = base.strings.count;
  for (const auto& s : base.splits) strings_base += s.strings.count;
  if (strings_base + split.strings.count >= NO_STRING) return std::unexpected("resource split: too many strings");
  // Everything is checked before anything changes: a refused split leaves the base as it was.
  for (const auto& p : split.packages) {
    // Shifted up because package_of expects a whole resource id and looks at its top byte.
    const Package* b = package_of(base, p.id << 24);
    if (!b) return std::unexpected("resource split: its package " + hex(p.id) + " is not in the base");
    if (auto r = fits_base(*b, p); !r) return r;
  }
  const StringSpan strings{static_cast<std::uint32_t>(strings_base), split.strings.count};
  for (auto& p : split.packages) {
    // The checks above guarantee that the package is found and that the base has a slot for each
    // type with chunks; the split's empty types may lie past the base's, but add nothing.
    auto b = std::find_if(base.packages.begin(), base.packages.end(), [&](const Package& q) { return q.id == p.id; });
    for (std::size_t i = 0; i < p.types.size(); ++i)
      for (auto t : p.types[i]) {
        // The chunk was numbered from 0 in its own table; from here its strings start after those
        // of the base and the earlier splits.
        t.strings = strings;
        b->types[i].push_back(t);
      }
  }
  // The chunks view the split's bytes, which move along with it.
  base.splits.push_back(std::move(split));
  return {};
}

Result<ResourceTable> read_resources(std::vector<std::uint8_t> bytes) {
  ResourceTable table;
  // The bytes move into the table before any view of them is taken. Moving the table later keeps
  // the same buffer, so the views stay valid when it is returned.
  table.bytes = std::move(bytes);
  Bytes data = table.bytes;
  auto top = chunk_at(data, 0);
  if (!top) return std::unexpected("resource table: " + top.error());
  if (top->type != chunk_type::TABLE || top->header_size < TABLE_HEADER) return std::unexpected("not a resource table");
  bool have_pool = false;
  std::size_t type_chunks = 0;
  // Only the top chunk's own bytes are read; anything after it is ignored.
  Bytes inside = top->bytes;
  for (std::size_t at = top->header_size; at < inside.size();) {
    auto c = chunk_at(inside, at);
    if (!c) return std::unexpected("resource table: " + c.error());
    at += c->bytes.size();
    // The first string pool at this level is the table's; later ones are skipped.
    if (c->type == chunk_type::STRING_POOL && !have_pool) {
      auto pool = read_string_pool(*c);
      if (!pool) return std::unexpected("resource table: " + pool.error());
      table.strings = *pool;
      have_pool = true;
    } else if (c->type == chunk_type::TABLE_PACKAGE) {
      if (table.packages.size() >= MAX_PACKAGES) return std::unexpected("resource table: too many packages");
      if (auto r = read_package(table, *c, type_chunks); !r) return std::unexpected(r.error());
    }
  }
  if (!have_pool) return std::unexpected("resource table: no string pool");
  // Done last because the pool may come after the packages; until now the chunks' spans are empty
  // and in_table would reject every string.
  for (auto& p : table.packages)
    for (auto& type : p.types)
      for (auto& t : type) t.strings = {0, table.strings.count};
  return table;
}

}  // namespace voxtrel::android::apk
