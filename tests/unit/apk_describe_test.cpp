#include <gtest/gtest.h>

#include "android/apk/describe.hpp"
#include "android/locale.hpp"
#include "apk_fixtures.hpp"
#include "base/base64.hpp"

namespace voxtrel::android::apk {
namespace {

using namespace testing;

const char* const STRINGS_DE = R"(<resources><string name="app">Wecker</string></resources>)";

// Fixtures that each show one way apps name themselves and their icons.
std::map<std::string, Project> fixtures() {
  std::map<std::string, Project> all;
  Project& localized = all["localized"];
  localized.add("AndroidManifest.xml", manifest(R"(<application android:label="@string/app" android:icon="@drawable/ic"/>)",
                                                R"(android:versionName="@string/version")"));
  localized.add("res/values/strings.xml", R"(<resources><string name="app">Alarm Clock</string><string name="version">4.2.0-rc1</string></resources>)");
  localized.add("res/values-de/strings.xml", STRINGS_DE);
  localized.add("res/values-de-rAT/strings.xml", R"(<resources><string name="app">Weckuhr</string></resources>)");
  localized.add("res/values-fr-rCA/strings.xml", R"(<resources><string name="app">Réveil</string></resources>)");
  localized.add("res/values-b+sr+Latn/strings.xml", R"(<resources><string name="app">Budilnik</string></resources>)");
  localized.add("res/values-sr/strings.xml", R"(<resources><string name="app">Будилник</string></resources>)");
  localized.add("res/values-ja/strings.xml", R"(<resources><string name="app">目覚まし時計</string></resources>)");
  localized.add("res/drawable/ic.png", solid_png(48, 48, 0xff0000ff));

  Project& densities = all["densities"];
  densities.add("AndroidManifest.xml", manifest(R"(<application android:label="Densities" android:icon="@mipmap/ic_launcher"/>)"));
  for (auto [folder, size] : std::vector<std::pair<std::string, int>>{{"mdpi", 48}, {"hdpi", 72}, {"xhdpi", 96}, {"xxhdpi", 144}, {"xxxhdpi", 192}})
    densities.add("res/mipmap-" + folder + "/ic_launcher.png", solid_png(size, size, 0x00ff00ff));

  Project& adaptive = all["adaptive"];
  adaptive.add("AndroidManifest.xml", manifest(R"(<application android:label="@string/app" android:icon="@mipmap/ic_launcher"/>)"));
  adaptive.add("res/values/strings.xml", R"(<resources><string name="app">Adaptive</string><color name="bg">#3DDC84</color></resources>)");
  adaptive.add("res/mipmap-anydpi-v26/ic_launcher.xml", R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
      <background android:drawable="@color/bg"/><foreground android:drawable="@drawable/fg"/></adaptive-icon>)");
  adaptive.add("res/drawable/fg.xml", R"(<vector xmlns:android="http://schemas.android.com/apk/res/android" android:width="108dp"
      android:height="108dp" android:viewportWidth="108" android:viewportHeight="108">
      <path android:fillColor="#FFFFFF" android:pathData="M36,36h36v36h-36z"/></vector>)");
  adaptive.add("res/mipmap-hdpi/ic_launcher.png", solid_png(72, 72, 0x3ddc84ff));
  adaptive.add("res/mipmap-xhdpi/ic_launcher.png", solid_png(96, 96, 0x3ddc84ff));
  adaptive.add("res/mipmap-xxhdpi/ic_launcher.png", solid_png(144, 144, 0x3ddc84ff));

  Project& launcher = all["launcher-only"];
  launcher.add("AndroidManifest.xml", manifest(R"(<application>
      <activity android:name=".Settings" android:label="Settings" android:icon="@drawable/other"/>
      <activity android:name=".Main" android:label="@string/app" android:icon="@drawable/main">
        <intent-filter><action android:name="android.intent.action.MAIN"/><category android:name="android.intent.category.LAUNCHER"/></intent-filter>
      </activity></application>)"));
  launcher.add("res/values/strings.xml", R"(<resources><string name="app">From the launcher</string></resources>)");
  launcher.add("res/drawable/main.png", solid_png(48, 48, 0x112233ff));
  launcher.add("res/drawable/other.png", solid_png(48, 48, 0x445566ff));

  Project& alias = all["alias"];
  alias.add("AndroidManifest.xml", manifest(R"(<application android:label="@string/app" android:icon="@drawable/icon_alias"/>)"));
  alias.add("res/values/strings.xml", R"(<resources><string name="app">@string/real_name</string><string name="real_name">Aliased</string>
      <drawable name="icon_alias">@mipmap/ic</drawable></resources>)");
  alias.add("res/mipmap-mdpi/ic.png", solid_png(48, 48, 0xff00ffff));
  alias.add("res/mipmap-xhdpi/ic.png", solid_png(96, 96, 0xff00ffff));

  Project& bare = all["bare"];
  bare.add("AndroidManifest.xml", manifest("<application/>", ""));
  return all;
}

// Checks the reader against the reference tool on one APK: package, version, the default
// label, the label in every locale the APK has, and the icon file for every density.
void expect_as_reference(const fs::path& path) {
  SCOPED_TRACE(path.filename().string());
  Badging b = badging(path);
  ASSERT_FALSE(b.package.empty()) << "aapt could not read " << path;
  auto apk = Apk::open(read_file(path));
  ASSERT_TRUE(apk) << apk.error();
  auto read = read_apk(*apk, "");
  ASSERT_TRUE(read) << read.error();
  const Description& d = read->description;
  EXPECT_EQ(d.package, b.package);
  EXPECT_EQ(d.version, b.version);
  if (read->manifest.label) {
    EXPECT_EQ(d.label, b.label);
  }
  const ResourceTable* table = read->table ? &*read->table : nullptr;
  int locales = 0;
  for (const auto& locale : b.locales) {
    auto expected = b.labels.find(locale);
    if (expected == b.labels.end()) continue;
    ++locales;
    // Asked for a language alone, the reference tool may answer from a pseudo-locale (accented
    // English "en-XC"); a phone always asks with a region and never gets those.
    auto pseudo = [&](const char* region) {
      auto it = b.labels.find(locale + region);
      return it != b.labels.end() && it->second == expected->second;
    };
    if (locale.size() == 2 && (pseudo("-XC") || pseudo("-XA"))) continue;
    EXPECT_EQ(describe(read->manifest, table, locale).label, expected->second) << locale;
  }
  EXPECT_EQ(locales, static_cast<int>(b.labels.size()));
  for (const auto& [density, expected] : b.icons) {
    ASSERT_TRUE(table && read->manifest.icon);
    auto v = resolve(*table, read->manifest.icon->value, {{}, static_cast<std::uint16_t>(density)});
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(string_of(*table, *v), expected) << density;
  }
  if (!read->manifest.icon && !b.launcher_icon.empty() && read->manifest.launcher_icon) {
    auto v = resolve(*table, read->manifest.launcher_icon->value, {});
    ASSERT_TRUE(v);
    EXPECT_EQ(string_of(*table, *v), b.launcher_icon);
  }
  if (!read->manifest.label && !b.launcher_label.empty()) {
    EXPECT_EQ(d.label, b.launcher_label);
  }
}

TEST(ApkDescribe, AgreesWithTheReferenceToolOnGeneratedApks) {
  TempDir dir;
  for (const auto& [name, project] : fixtures()) {
    auto path = build(project, dir, name);
    ASSERT_TRUE(path);
    expect_as_reference(*path);
  }
}

TEST(ApkDescribe, AgreesWithTheReferenceToolOnApksBuiltByAndroidsTools) {
  fs::path folder = fs::path(VOXTREL_SOURCE_DIR) / ".fixtures/apks";
  ASSERT_TRUE(fs::exists(folder)) << folder << " is missing: run scripts/setup, which fetches the APKs with npm";
  int apks = 0;
  for (const auto& f : fs::directory_iterator(folder))
    if (f.path().extension() == ".apk") {
      expect_as_reference(f.path());
      ++apks;
    }
  EXPECT_GE(apks, 2);
  expect_as_reference(FRAMEWORK);  // 140 locales, a 30 MB table, bitmaps in five densities
}

struct Built {
  TempDir dir;
  std::optional<Apk> apk;
  std::optional<Read> read;
  Built(const std::string& fixture, std::string_view locale) {
    auto path = build(fixtures().at(fixture), dir, fixture);
    if (!path) return;
    auto a = Apk::open(read_file(*path));
    apk.emplace(std::move(*a));
    auto r = read_apk(*apk, locale);
    if (r) read.emplace(std::move(*r));
    else ADD_FAILURE() << r.error();
  }
  const Description& d() const { return read->description; }
};

TEST(ApkDescribe, NamesTheAppInTheUsersLanguage) {
  struct Case {
    std::string locale, label;
  };
  const Case cases[] = {
      {"", "Alarm Clock"},           {"en_US.UTF-8", "Alarm Clock"}, {"de_DE.UTF-8", "Wecker"}, {"de-AT", "Weckuhr"},
      {"de_CH", "Wecker"},           {"fr_FR", "Réveil"},            {"ja_JP", "目覚まし時計"},  {"sr_RS", "Будилник"},
      {"sr_RS@latin", "Budilnik"},   {"C", "Alarm Clock"},
  };
  Built b("localized", "");
  ASSERT_TRUE(b.read);
  for (const auto& c : cases) EXPECT_EQ(describe(b.read->manifest, &*b.read->table, c.locale).label, c.label) << c.locale;
  EXPECT_EQ(b.d().version, "4.2.0-rc1");
}

// A store app as bundletool splits it: the launcher icon and the default name in the base, each
// translation of the name in a language split. The reference tool's `--split` makes the same.
struct SplitApp {
  TempDir dir;
  fs::path base;
  std::map<std::string, fs::path> splits;  // by language
  SplitApp() {
    Project p;
    p.add("AndroidManifest.xml", manifest(R"(<application android:label="@string/app" android:icon="@drawable/ic"/>)"));
    p.add("res/values/strings.xml", R"(<resources><string name="app">Calculator</string></resources>)");
    p.add("res/values-de/strings.xml", R"(<resources><string name="app">Rechner</string></resources>)");
    p.add("res/values-fr/strings.xml", R"(<resources><string name="app">Calculatrice</string></resources>)");
    p.add("res/drawable/ic.png", solid_png(48, 48, 0x336699ff));
    auto built = build(p, dir, "calc", "--split de --split fr");
    if (!built) return;
    base = *built;
    for (const char* language : {"de", "fr"}) splits[language] = dir.path / ("calc_" + std::string(language) + ".apk");
  }
  // The label (and icons) for a locale, with the base alone or with one split added.
  Description read(const std::string& split, std::string_view locale) {
    auto apk = Apk::open(read_file(base));
    auto r = read_apk(*apk, locale);
    if (!r) {
      ADD_FAILURE() << r.error();
      return {};
    }
    if (!split.empty()) {
      auto table = read_table(splits.at(split));
      if (!table) ADD_FAILURE() << table.error();
      else if (auto added = add_split(*r->table, std::move(*table)); !added) ADD_FAILURE() << added.error();
    }
    return describe(r->manifest, &*r->table, locale);
  }
};

TEST(ApkDescribe, NamesTheAppFromItsLanguageSplit) {
  SplitApp app;
  ASSERT_FALSE(app.base.empty());
  // The reference tool finds no German in the base: only the split has it.
  Badging b = badging(app.base);
  EXPECT_EQ(b.label, "Calculator");
  EXPECT_TRUE(b.labels.empty());
  EXPECT_NE(run("aapt dump badging '" + app.splits["de"].string() + "'").find("split='config.de'"), std::string::npos);
  struct Case {
    std::string split, locale, label;
  };
  const Case cases[] = {
      {"", "de-DE", "Calculator"},   {"de", "de-DE", "Rechner"},    {"de", "de-AT", "Rechner"},
      {"de", "en-US", "Calculator"}, {"fr", "de-DE", "Calculator"}, {"fr", "fr-CA", "Calculatrice"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.read(c.split, c.locale).label, c.label) << c.split << " " << c.locale;
  // The icon still comes from the base.
  std::vector<std::string> icons;
  for (const auto& i : app.read("de", "de-DE").icons) icons.push_back(i.path);
  EXPECT_EQ(icons, std::vector<std::string>{"res/drawable/ic.png"});
}

// From what the phone says to the name it shows: its locale properties choose the split among
// the files `pm path` lists, and the split names the app.
TEST(ApkDescribe, ThePhonesLocaleChoosesTheSplitThatNamesTheApp) {
  SplitApp app;
  ASSERT_FALSE(app.base.empty());
  // Laid out as the package manager installs a split app.
  fs::path folder = app.dir.path / "data/app/~~Xy1==/com.example.fixture-Ab2==";
  fs::create_directories(folder);
  fs::copy_file(app.base, folder / "base.apk");
  fs::copy_file(app.splits["de"], folder / "split_config.de.apk");
  fs::copy_file(app.splits["fr"], folder / "split_config.fr.apk");
  fs::copy_file(app.base, folder / "split_config.xxhdpi.apk");
  std::vector<std::string> paths;
  for (const char* f : {"base.apk", "split_config.xxhdpi.apk", "split_config.de.apk", "split_config.fr.apk"})
    paths.push_back("package:" + (folder / f).string());
  struct Case {
    std::string getprop, label;
  };
  const Case cases[] = {
      {"de-DE\n\n\n\nen-US\n\n\n", "Rechner"}, {"fr-BE\n\n\n\nde-DE\n\n\n", "Calculatrice"},
      {"\nde\nCH\n\nen-US\n\n\n", "Rechner"},  // an Android 5 phone
      {"\n\n\n\nfr-FR\n\n\n", "Calculatrice"}, {"ja-JP\n\n\n\nde-DE\n\n\n", "Calculator"},
      {"\n\n\n\n\n\n\n", "Calculator"},  // nothing set: the runtime's en-US
  };
  for (const auto& c : cases) {
    auto locale = android::phone_locale(c.getprop);
    ASSERT_TRUE(locale) << locale.error();
    auto chosen = android::choose_language_split(paths, *locale);
    auto apk = Apk::open(read_file(folder / "base.apk"));
    auto read = read_apk(*apk, *locale);
    ASSERT_TRUE(read) << read.error();
    if (chosen) {
      std::string path = paths[*chosen].substr(std::string_view("package:").size());
      auto split = read_table(path);
      ASSERT_TRUE(split) << split.error();
      ASSERT_TRUE(add_split(*read->table, std::move(*split)));
    }
    EXPECT_EQ(describe(read->manifest, &*read->table, *locale).label, c.label) << c.getprop;
  }
}

TEST(ApkDescribe, OrdersIconsForTheRow) {
  struct Case {
    std::string fixture;
    std::vector<std::string> icons;
  };
  const Case cases[] = {
      // 80 px from 48 dp: xhdpi first, then the larger ones up, then the smaller ones down.
      {"densities", {"res/mipmap-xhdpi-v4/ic_launcher.png", "res/mipmap-xxhdpi-v4/ic_launcher.png", "res/mipmap-xxxhdpi-v4/ic_launcher.png",
                     "res/mipmap-hdpi-v4/ic_launcher.png", "res/mipmap-mdpi-v4/ic_launcher.png"}},
      // An adaptive icon draws at any size; the bitmaps stay as its fallback.
      {"adaptive", {"res/mipmap-anydpi-v26/ic_launcher.xml", "res/mipmap-xhdpi-v4/ic_launcher.png", "res/mipmap-xxhdpi-v4/ic_launcher.png",
                    "res/mipmap-hdpi-v4/ic_launcher.png"}},
      {"launcher-only", {"res/drawable/main.png"}},
      {"alias", {"res/mipmap-xhdpi-v4/ic.png", "res/mipmap-mdpi-v4/ic.png"}},
      {"bare", {}},
  };
  for (const auto& c : cases) {
    Built b(c.fixture, "");
    ASSERT_TRUE(b.read) << c.fixture;
    std::vector<std::string> paths;
    for (const auto& i : b.d().icons) paths.push_back(i.path);
    EXPECT_EQ(paths, c.icons) << c.fixture;
  }
  Built launcher("launcher-only", "");
  EXPECT_EQ(launcher.d().label, "From the launcher");
  Built alias("alias", "");
  EXPECT_EQ(alias.d().label, "Aliased");
  Built bare("bare", "");
  EXPECT_EQ(bare.d().label, "");
  EXPECT_EQ(bare.d().version, "");
}

TEST(ApkDescribe, BitmapIconsAreSentAsTheyAre) {
  Built b("densities", "");
  ASSERT_TRUE(b.read);
  Rendered r = render_first(*b.apk, *b.read);
  EXPECT_EQ(r.path, "res/mipmap-xhdpi-v4/ic_launcher.png");
  EXPECT_EQ(r.rounds, 2);  // the file was fetched once asked for
  EXPECT_EQ(r.data_url, data_url("image/png", *b.apk->entry(r.path)));
}

TEST(ApkDescribe, OnlyNeededEntriesAreFetched) {
  Built b("adaptive", "");
  ASSERT_TRUE(b.read);
  std::uint64_t before = b.apk->fetched;
  Rendered r = render_first(*b.apk, *b.read);
  ASSERT_FALSE(r.data_url.empty()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.rounds, 3);  // the adaptive icon, then its foreground
  // Exactly the two files' ranges: their local headers, a little slack, their data.
  std::uint64_t ranges = 0;
  // The tool keeps a copy of the vector per platform version; the latest is the one drawn.
  for (const char* name : {"res/mipmap-anydpi-v26/ic_launcher.xml", "res/drawable-v21/fg.xml"})
    ranges += entry_range(*find_entry(b.apk->entries, name))->length;
  EXPECT_EQ(b.apk->fetched - before, ranges);
}

// An icon that comes to 52,000 entries in 2,000 densities through aliases: a handful of files
// are tried, best for the row first, and what looking at them cost is counted.
TEST(ApkDescribe, AnIconOfThousandsOfFilesGivesAHandfulToTry) {
  constexpr std::uint16_t CONFIGS = 2000;
  constexpr std::uint32_t ALIASES = 25;
  auto table = read_resources(many_candidates_table(CONFIGS, ALIASES));
  ASSERT_TRUE(table) << table.error();
  Manifest m;
  m.icon = Attr{{value_type::REFERENCE, res_id(DRAWABLE_TYPE, 0)}, {}};
  Budget budget;
  const Description d = describe(m, &*table, "", &budget);
  ASSERT_EQ(d.icons.size(), MAX_ICON_CANDIDATES);
  // From the smallest density whose 48 dp make the row's 80 px (267 dpi) up.
  EXPECT_EQ(d.icons[0], (IconFile{"res/c267.png", 267}));
  EXPECT_EQ(d.icons[1], (IconFile{"res/c268.png", 268}));
  EXPECT_EQ(d.icons.back().density, 267 + MAX_ICON_CANDIDATES - 1);
  EXPECT_EQ(d.target.budget, &budget);
  // Every configuration of the icon and of each alias was looked at, and counted.
  EXPECT_GE(budget.work, std::uint64_t{CONFIGS} * (ALIASES + 1));
  EXPECT_FALSE(budget.over());

  // The same with a budget too small for it: nothing to try.
  Budget small;
  small.work_limit = 10'000;
  m.label = Attr{{value_type::REFERENCE, res_id(DRAWABLE_TYPE, 1)}, {}};
  const Description cut = describe(m, &*table, "", &small);
  EXPECT_TRUE(cut.icons.empty());
  EXPECT_TRUE(small.exhausted);
  EXPECT_EQ(small.work, 10'000u);
}

}  // namespace
}  // namespace voxtrel::android::apk
