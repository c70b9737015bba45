#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "android/apk/resources.hpp"
#include "apk_fixtures.hpp"

namespace voxtrel::android::apk {
namespace {

using namespace testing;

TEST(ApkResources, ReadsProgramLocalesAndLanguageTags) {
  struct Case {
    std::string text;
    Locale expected;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", {"de", "DE", ""}},
      {"de-DE", {"de", "DE", ""}},
      {"de", {"de", "", ""}},
      {"pt_BR", {"pt", "BR", ""}},
      {"sr_RS@latin", {"sr", "RS", "Latn"}},
      {"sr-Latn", {"sr", "", "Latn"}},
      {"zh-Hant-TW", {"zh", "TW", "Hant"}},
      {"b+sr+Latn", {"sr", "", "Latn"}},
      {"es-419", {"es", "419", ""}},
      {"iw_IL", {"he", "IL", ""}},           // old and new codes are one language
      {"en-US-u-fw-mon", {"en", "US", ""}},  // extensions (a phone's regional preferences) are no region
      {"en-u-fw-mon", {"en", "", ""}},
      {"C", {}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
      {"", {}},
      {"1x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_locale(c.text), c.expected) << c.text;
}

Config locale_config(std::string language, std::string region = "", std::string script = "") {
  Config c;
  c.locale = {std::move(language), std::move(region), std::move(script)};
  return c;
}

// The configuration chosen for a target among a set of them, as an index.
int chosen(const std::vector<Config>& configs, const Target& target) {
  int best = -1;
  for (std::size_t i = 0; i < configs.size(); ++i)
    if (applies(configs[i], target) && (best < 0 || better(configs[i], configs[static_cast<std::size_t>(best)], target)))
      best = static_cast<int>(i);
  return best;
}

TEST(ApkResources, ChoosesTheLocaleLikeAPhone) {
  const std::vector<Config> configs = {locale_config(""), locale_config("de"), locale_config("de", "AT"), locale_config("pt", "BR"),
                                       locale_config("zh", "CN"), locale_config("zh", "TW"), locale_config("sr", "", "Latn"),
                                       locale_config("sr"), locale_config("iw")};
  struct Case {
    std::string locale;
    int expected;
  };
  const Case cases[] = {
      {"", 0},         {"en_US.UTF-8", 0}, {"de_DE", 1},  {"de_AT", 2}, {"de", 1}, {"pt_PT", 3},  // another region beats none
      {"zh_HK", 5},    {"zh_SG", 4},       {"zh-Hant", 5}, {"sr", 7},   {"sr_RS@latin", 6},     {"he_IL", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(configs, {parse_locale(c.locale)}), c.expected) << c.locale;
}

TEST(ApkResources, ChoosesTheDensityLikeAPhone) {
  auto at = [](std::uint16_t d, std::uint16_t sdk = 0) {
    Config c;
    c.density = d;
    c.sdk = sdk;
    return c;
  };
  const std::vector<Config> buckets = {at(0), at(120), at(240), at(320), at(480)};
  struct Case {
    std::uint16_t wanted;
    int expected;
  };
  // The nearest bucket above, unless the one below is much closer (scaling down is better).
  const Case cases[] = {{0, 0}, {160, 0}, {213, 2}, {320, 3}, {400, 4}, {640, 4}, {DENSITY_ANY, 0}, {DENSITY_NONE, 4}, {280, 3}};
  for (const auto& c : cases) EXPECT_EQ(chosen(buckets, {{}, c.wanted}), c.expected) << c.wanted;
  // Any density beats every bucket; a later platform version beats an earlier one.
  EXPECT_EQ(chosen({at(320), at(DENSITY_ANY, 26), at(480)}, {{}, 320}), 1);
  EXPECT_EQ(chosen({at(320), at(320, 21)}, {{}, 320}), 1);
}

TEST(ApkResources, LeavesOutQualifiersNoPhoneListingMatches) {
  Config night;
  night.other = true;
  Config tablet;
  tablet.smallest_width_dp = 600;
  Config port;
  port.orientation = 1;
  EXPECT_FALSE(applies(night, {}));
  EXPECT_FALSE(applies(tablet, {}));
  EXPECT_TRUE(applies(port, {}));
  EXPECT_EQ(chosen({Config{}, port}, {}), 1);
}

// A table whose strings refer to each other, built by the reference tool.
struct Table {
  TempDir dir;
  std::optional<ResourceTable> table;
  Blob bytes;
  std::map<std::string, std::uint32_t> ids;  // "string/a" to its id, from the reference tool

  explicit Table(const Project& p) {
    auto path = build(p, dir);
    if (!path) return;
    auto apk = Apk::open(read_file(*path));
    bytes = *apk->entry(RESOURCES_ENTRY);
    std::string dump = run("aapt dump resources '" + path->string() + "'");
    for (std::size_t at = dump.find("spec resource 0x"); at != std::string::npos; at = dump.find("spec resource 0x", at + 1)) {
      std::uint32_t id = static_cast<std::uint32_t>(std::stoul(dump.substr(at + 14, 10), nullptr, 16));
      std::size_t name = dump.find(':', at + 25) + 1;
      ids[dump.substr(name, dump.find(':', name) - name)] = id;
    }
    reload();
  }
  void reload() {
    auto t = read_resources(bytes);
    if (t) table.emplace(std::move(*t));
    else ADD_FAILURE() << t.error();
  }
  std::uint32_t id(const std::string& name) { return ids.at(name); }
  Result<std::string> text(const std::string& name, const Target& target = {}) {
    auto v = resolve(*table, {value_type::REFERENCE, id(name)}, target);
    if (!v) return std::unexpected(v.error());
    return string_of(*table, *v);
  }
  // Points every reference to `from` in the table at `to` instead (8-byte value records).
  int redirect(std::uint32_t from, std::uint32_t to) {
    int changed = 0;
    for (std::size_t i = 0; i + 8 <= bytes.size(); ++i)
      if (bytes[i] == 8 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == value_type::REFERENCE && u32(bytes, i + 4) == from) {
        put_u32(bytes, i + 4, to);
        ++changed;
      }
    reload();
    return changed;
  }
};

Project strings_project() {
  Project p;
  p.add("AndroidManifest.xml", manifest("<application android:label=\"@string/a\"/>"));
  p.add("res/values/strings.xml", R"(<resources>
    <string name="a">@string/b</string>
    <string name="b">@string/c</string>
    <string name="c">Plain</string>
    <string name="other">Other</string>
    <string name="unicode">Ünïcödé ☃ 😀</string>
    <style name="Base"><item name="android:icon">@string/unicode</item></style>
    <style name="Theme" parent="@style/Base"><item name="android:label">@string/other</item></style>
  </resources>)");
  p.add("res/values-de/strings.xml", R"(<resources><string name="c">Schlicht</string></resources>)");
  return p;
}

TEST(ApkResources, FollowsReferencesInTheUsersLanguage) {
  Table t(strings_project());
  ASSERT_TRUE(t.table);
  EXPECT_EQ(t.text("string/a"), "Plain");
  EXPECT_EQ(t.text("string/a", {parse_locale("de_CH")}), "Schlicht");
  EXPECT_EQ(t.text("string/unicode"), "Ünïcödé ☃ 😀");
  EXPECT_EQ(entries(*t.table, t.id("string/c")).size(), 2u);
}

TEST(ApkResources, ReadsThemeAttributesThroughParents) {
  Table t(strings_project());
  ASSERT_TRUE(t.table);
  Target target{{}, 0, t.id("style/Theme")};
  auto own = theme_attribute(*t.table, target.theme, 0x01010001, target);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, (Value{value_type::REFERENCE, t.id("string/other")}));
  auto inherited = resolve(*t.table, {value_type::ATTRIBUTE, 0x01010002}, target);
  ASSERT_TRUE(inherited) << inherited.error();
  EXPECT_EQ(string_of(*t.table, *inherited), "Ünïcödé ☃ 😀");
  auto missing = resolve(*t.table, {value_type::ATTRIBUTE, 0x01010003}, target);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("has no value"), std::string::npos);
  EXPECT_FALSE(resolve(*t.table, {value_type::ATTRIBUTE, 0x01010002}, {}));
}

TEST(ApkResources, LoopsAndDanglingReferencesAreErrors) {
  {
    Table t(strings_project());
    ASSERT_EQ(t.redirect(t.id("string/c"), t.id("string/a")), 1);  // b now refers back to a
    auto v = t.text("string/a");
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("loop"), std::string::npos) << v.error();
  }
  {
    Table t(strings_project());
    ASSERT_EQ(t.redirect(t.id("string/c"), t.id("string/b")), 1);  // b refers to itself
    EXPECT_FALSE(t.text("string/a"));
  }
  {
    Table t(strings_project());
    t.redirect(t.id("string/c"), 0x7f7f0001);
    auto v = t.text("string/a");
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("does not exist"), std::string::npos) << v.error();
  }
  {
    Table t(strings_project());
    t.redirect(t.id("string/c"), 0x01040000);
    auto v = t.text("string/a");
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("another package"), std::string::npos) << v.error();
  }
  {
    // A theme whose parent is itself.
    Table t(strings_project());
    std::uint32_t base = t.id("style/Base"), theme = t.id("style/Theme");
    for (std::size_t i = 0; i + 4 <= t.bytes.size(); ++i)
      if (u32(t.bytes, i) == base && i >= 8 && u32(t.bytes, i + 4) <= 4) put_u32(t.bytes, i, theme);
    t.reload();
    auto v = resolve(*t.table, {value_type::ATTRIBUTE, 0x01010003}, {{}, 0, theme});
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("loop"), std::string::npos) << v.error();
  }
}

// The German name in a split of its own, as `aapt package --split de` lays it out: the base's
// package id, type ids and entry ids, with a string pool of its own.
Project split_project(int strings) {
  Project p;
  p.add("AndroidManifest.xml", manifest("<application android:label=\"@string/a\"/>"));
  std::string values = "<resources><string name=\"a\">Calculator</string>";
  for (int i = 1; i < strings; ++i)
    values += "<string name=\"s" + std::to_string(i) + "\">" + std::to_string(i) + "</string>";
  p.add("res/values/strings.xml", values + "</resources>");
  p.add("res/values-de/strings.xml", R"(<resources><string name="a">Rechner</string></resources>)");
  return p;
}

std::size_t find_bytes(const Blob& b, const Blob& what) {
  return static_cast<std::size_t>(std::search(b.begin(), b.end(), what.begin(), what.end()) - b.begin());
}

TEST(ApkResources, ASplitAddsItsConfigurationsToTheBase) {
  TempDir dir;
  ASSERT_TRUE(build(split_project(2), dir, "app", "--split de"));
  auto base = read_table(dir.path / "app.apk");
  auto split = read_table(dir.path / "app_de.apk");
  ASSERT_TRUE(base && split);
  const std::uint32_t a = 0x7f020000;  // string/a: the reference tool's dump of both says so
  ASSERT_NE(run("aapt dump resources '" + (dir.path / "app_de.apk").string() + "'")
                .find("resource 0x7f020000 com.example.fixture:string/a"),
            std::string::npos);
  Target de{parse_locale("de-DE")};
  auto text = [&](const ResourceTable& t, const Target& target) {
    auto v = resolve(t, {value_type::REFERENCE, a}, target);
    return v ? string_of(t, *v) : Result<std::string>(std::unexpected(v.error()));
  };
  EXPECT_EQ(text(*base, de), "Calculator");
  EXPECT_EQ(entries(*split, a).size(), 1u);
  auto added = add_split(*base, std::move(*split));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(text(*base, de), "Rechner");
  EXPECT_EQ(text(*base, {parse_locale("en-US")}), "Calculator");
  EXPECT_EQ(text(*base, {parse_locale("de-CH")}), "Rechner");
  EXPECT_EQ(entries(*base, a).size(), 2u);
  // The base's own strings keep their indexes; an index past every pool is still an error.
  EXPECT_EQ(string_of(*base, {value_type::STRING, 0}), "Calculator");
  EXPECT_FALSE(string_of(*base, {value_type::STRING, 1000}));
}

// Each case makes the split another app's, or another version's: refused, the base untouched.
TEST(ApkResources, RefusesASplitThatDoesNotFitItsBase) {
  TempDir dir;
  ASSERT_TRUE(build(split_project(2), dir, "app", "--split de"));
  ASSERT_TRUE(build(split_project(5), dir, "bigger", "--split de"));
  auto good_split = read_file(dir.path / "app_de.apk");
  auto split_bytes = *Apk::open(good_split)->entry(RESOURCES_ENTRY);
  const std::size_t package = 12 + u32(split_bytes, 16);
  ASSERT_EQ(u16(split_bytes, package), chunk_type::TABLE_PACKAGE);
  std::size_t type = 0;
  for (std::size_t at = package + u16(split_bytes, package + 2); at < split_bytes.size();
       at += u32(split_bytes, at + 4))
    if (u16(split_bytes, at) == chunk_type::TABLE_TYPE) type = at;
  ASSERT_NE(type, 0u);
  const Blob string_utf16 = {'s', 0, 't', 0, 'r', 0, 'i', 0, 'n', 0, 'g', 0};
  const std::size_t type_name = find_bytes(split_bytes, string_utf16);
  ASSERT_LT(type_name, split_bytes.size());
  struct Case {
    std::string what;
    std::function<void(Blob&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another package id", [&](Blob& b) { put_u32(b, package + 8, 0x7e); }, "package 0x0000007e is not in the base"},
      {"another package name", [&](Blob& b) { b[package + 12] = 'x'; }, "its package is xom.example.fixture"},
      {"a type the base lacks", [&](Blob& b) { b[type + 8] = 9; }, "type 9 is not in the base"},
      {"another type under the same id", [&](Blob& b) { b[type_name + 10] = 'x'; }, "(strinx) is another type"},
      {"another version with more strings",
       [&](Blob& b) { b = *Apk::open(read_file(dir.path / "bigger_de.apk"))->entry(RESOURCES_ENTRY); },
       "more entries than the base's 2"},
  };
  for (const auto& c : cases) {
    auto base = read_table(dir.path / "app.apk");
    ASSERT_TRUE(base);
    Blob bytes = split_bytes;
    c.edit(bytes);
    auto split = read_resources(bytes);
    ASSERT_TRUE(split) << c.what << ": " << split.error();
    auto added = add_split(*base, std::move(*split));
    ASSERT_FALSE(added) << c.what;
    EXPECT_NE(added.error().find(c.error), std::string::npos) << c.what << ": " << added.error();
    EXPECT_EQ(added.error().find('\n'), std::string::npos);
    EXPECT_TRUE(base->splits.empty());
    EXPECT_EQ(entries(*base, 0x7f020000).size(), 1u) << c.what;
  }
  // A split that fits, to show the cases above fail for their edit alone.
  auto base = read_table(dir.path / "app.apk");
  EXPECT_TRUE(add_split(*base, *read_resources(split_bytes)));
}

TEST(ApkResources, MalformedTablesGiveOneLineErrors) {
  Table t(strings_project());
  ASSERT_TRUE(t.table);
  const Blob good = t.bytes;
  // Find the package and its first type chunk to break them.
  std::size_t pool_size = u32(good, 12 + 4);
  std::size_t package = 12 + pool_size;
  ASSERT_EQ(u16(good, package), chunk_type::TABLE_PACKAGE);
  std::size_t type = 0;
  for (std::size_t at = package + u16(good, package + 2); at < good.size(); at += u32(good, at + 4))
    if (u16(good, at) == chunk_type::TABLE_TYPE) {
      type = at;
      break;
    }
  ASSERT_NE(type, 0u);
  struct Case {
    std::string what;
    std::function<void(Blob&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not a table", [](Blob& b) { b[0] = 3; }, "not a resource table"},
      {"cut short", [](Blob& b) { b.resize(b.size() / 2); }, "past the end"},
      {"package id zero", [&](Blob& b) { put_u32(b, package + 8, 0); }, "bad id"},
      {"type id zero", [&](Blob& b) { b[type + 8] = 0; }, "id 0"},
      {"huge entry count", [&](Blob& b) { put_u32(b, type + 12, 0x10000000); }, "outside"},
      {"entries start outside", [&](Blob& b) { put_u32(b, type + 16, 0x7FFFFFFF); }, "outside"},
      {"configuration too big", [&](Blob& b) { put_u32(b, type + 20, 0x1000); }, "configuration"},
      {"string pool lies", [&](Blob& b) { put_u32(b, 12 + 8, 0x40000000); }, "more strings"},
  };
  for (const auto& c : cases) {
    Blob bytes = good;
    c.edit(bytes);
    auto table = read_resources(bytes);
    ASSERT_FALSE(table) << c.what;
    EXPECT_NE(table.error().find(c.error), std::string::npos) << c.what << ": " << table.error();
    EXPECT_EQ(table.error().find('\n'), std::string::npos);
  }
  // Entries that point outside their type are skipped, not read.
  Blob bytes = good;
  for (std::size_t i = 0; i < u32(good, type + 12); ++i) put_u32(bytes, type + u16(good, type + 2) + 4 * i, 0x7FFFFFF0);
  auto table = read_resources(bytes);
  ASSERT_TRUE(table) << table.error();
}

// A theme 32 styles deep whose styles share one map: a walk costs every item of every style.
// Small styles are walked and the answer remembered; huge ones end with the budget, and every
// lookup after that fails at once.
TEST(ApkResources, ThemeLookupsAreRememberedAndEndWithTheBudget) {
  constexpr std::uint32_t ATTR = 0x7f0e0001;
  struct Case {
    std::size_t depth;
    std::uint32_t items;
    bool found;
  } cases[] = {
      {MAX_REFERENCE_DEPTH, 1000, true},
      {2, 1'000'000, true},                     // one huge style is within the budget
      {MAX_REFERENCE_DEPTH, 1'000'000, false},  // 31 of them are not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " x " + std::to_string(c.items));
    auto table = read_resources(theme_chain_table(c.depth, c.items, {{ATTR, {value_type::STRING, 0}}}));
    ASSERT_TRUE(table) << table.error();
    Budget budget;
    const Target target{{}, 0, res_id(STYLE_TYPE, 0), &budget};
    auto v = resolve(*table, {value_type::ATTRIBUTE, ATTR}, target);
    EXPECT_LE(budget.work, MAX_PACKAGE_WORK);
    EXPECT_EQ(budget.exhausted, !c.found);
    const std::uint64_t spent = budget.work;
    auto again = theme_attribute(*table, target.theme, ATTR, target);
    if (!c.found) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), budget.error());
      EXPECT_FALSE(again);
      EXPECT_EQ(budget.work, spent);  // nothing more is spent once over
      continue;
    }
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(string_of(*table, *v), "Deep");
    EXPECT_GE(spent, (c.depth - 1) * std::uint64_t{c.items});  // every item was counted
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
    EXPECT_LE(budget.work - spent, 1u);  // remembered, not walked again
  }
}

// What a budget counts, and how it ends: by running out (the package's matter) or by a stop
// asked from outside (not the package's matter).
TEST(ApkResources, ABudgetEndsWhenSpentOrStopped) {
  Budget b;
  b.work_limit = 100;
  b.fetch_limit = 1000;
  EXPECT_TRUE(b.spend(60));
  EXPECT_TRUE(b.fetch(1000));
  EXPECT_FALSE(b.over());
  EXPECT_FALSE(b.fetch(1));
  EXPECT_TRUE(b.exhausted);
  EXPECT_FALSE(b.spend(1));  // nothing more once over

  Budget w;
  w.work_limit = 100;
  EXPECT_TRUE(w.spend(100));
  EXPECT_FALSE(w.spend(1));
  EXPECT_TRUE(w.exhausted);
  EXPECT_FALSE(w.stopped);

  bool stop = false;
  std::size_t asked = 0;
  Budget s;
  s.stop = [&] {
    ++asked;
    return stop;
  };
  EXPECT_TRUE(s.spend(1));
  EXPECT_TRUE(s.spend(0));  // a check: asks at once
  stop = true;
  const std::size_t before = asked;
  // Asked now and then, not at every unit: within STOP_CHECK_UNITS it ends.
  std::uint64_t units = 0;
  while (s.spend(1) && units < 2 * STOP_CHECK_UNITS) ++units;
  EXPECT_TRUE(s.stopped);
  EXPECT_FALSE(s.exhausted);
  EXPECT_LT(units, STOP_CHECK_UNITS);
  EXPECT_EQ(asked, before + 1);
  EXPECT_EQ(s.error(), "stopped");
}

}  // namespace
}  // namespace voxtrel::android::apk
