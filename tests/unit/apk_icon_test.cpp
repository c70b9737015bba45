#include <gtest/gtest.h>

#include <regex>

#include "android/apk/icon.hpp"
#include "android/apk/vector.hpp"
#include "apk_fixtures.hpp"
#include "base/base64.hpp"

namespace voxtrel::android::apk {
namespace {

using namespace testing;

TEST(ApkVector, PathDataIsParsedAndWrittenAgain) {
  struct Case {
    std::string android, svg;
  };
  const Case cases[] = {
      {"M10,20L30,40z", "M10 20L30 40z"},
      {"M10-5", "M10 -5"},                                   // a sign starts a number
      {"m1.5.5", "m1.5 0.5"},                                // so does a second point
      {"M1 2 3 4 5 6", "M1 2L3 4L5 6"},                      // pairs after a move are lines
      {"m1 2 3 4", "m1 2l3 4"},
      {"L5 5", "M0 0L5 5"},                                  // drawing starts at the origin
      {"M0 0a5 5 0 1 0 10 10", "M0 0a5 5 0 1 0 10 10"},
      {"M0 0A5 5 30 2 -1 10 10", "M0 0A5 5 30 1 1 10 10"},   // flags are zero or not
      {"M1e2 2E-1h+3v4", "M100 0.2h3v4"},
      {"  M 0,0  C 1,2 3,4 5,6 S 7,8 9,10 Q1 2 3 4 T5 6 Z z", "M0 0C1 2 3 4 5 6S7 8 9 10Q1 2 3 4T5 6Zz"},
      {"", ""},
      {"M", ""},                                             // a command without numbers draws nothing
      {"M0 0 1e400", "error"},
      {"M0 0 1", "error"},                                   // numbers that fit no segment
      {"10 10", "error"},
      {"M0 0 X 1 1", "error"},
      {"M0 0z 1 1", "error"},
      {"M0\" onload=\"alert(1)", "error"},
      {"M0 0</path><script>", "error"},
  };
  for (const auto& c : cases) {
    std::size_t budget = 100;
    auto d = svg_path(c.android, budget);
    if (c.svg == "error") {
      EXPECT_FALSE(d) << c.android << " gave " << *d;
    } else {
      ASSERT_TRUE(d) << c.android << ": " << d.error();
      EXPECT_EQ(*d, c.svg) << c.android;
    }
  }
}

TEST(ApkVector, APathThatNeverEndsStopsAtTheCap) {
  std::string path = "M0 0";
  for (int i = 0; i < 2000; ++i) path += "l1 1";
  std::size_t budget = 1000;
  auto d = svg_path(path, budget);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("too many segments"), std::string::npos);
  budget = 5000;
  EXPECT_TRUE(svg_path(path, budget));
  EXPECT_EQ(budget, 5000u - 2001u);
}

TEST(ApkVector, NumbersAndColoursAreFormattedHere) {
  EXPECT_EQ(svg_number(0.5), "0.5");
  EXPECT_EQ(svg_number(-0.0), "0");
  EXPECT_EQ(svg_number(1e30), "1e+30");
  EXPECT_EQ(svg_number(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(svg_colour(0x80FF8800), "#ff8800");
}

const char* const VECTOR_OPEN = R"(<vector xmlns:android="http://schemas.android.com/apk/res/android" android:width="100dp"
    android:height="100dp" android:viewportWidth="100" android:viewportHeight="100">)";

std::string vector(std::string_view body) { return VECTOR_OPEN + std::string(body) + "</vector>"; }

// One APK with a drawable per case; icons are drawn from it by path.
struct Drawables {
  TempDir dir;
  std::optional<Apk> apk;
  std::optional<Read> read;

  Drawables() {
    Project p;
    p.add("AndroidManifest.xml", manifest(R"(<application android:label="Icons" android:icon="@mipmap/ic_launcher" android:theme="@style/Theme"/>)"));
    p.add("res/values/values.xml", R"(<resources>
        <color name="half_blue">#800000FF</color>
        <color name="bg">#FF3DDC84</color>
        <color name="alias">@color/half_blue</color>
        <attr name="brand" format="color"/>
        <style name="Theme"><item name="brand">#FFFF0000</item></style>
      </resources>)");
    p.add("res/color/states.xml", R"(<selector xmlns:android="http://schemas.android.com/apk/res/android">
        <item android:state_pressed="true" android:color="#ff0000"/><item android:color="#00ff00"/></selector>)");
    // A 20x10 rectangle rotated a quarter turn about (50,50) and moved 10 right; a 10x10 square
    // scaled twice as wide from the origin.
    p.add("res/drawable/transform.xml", vector(R"(
        <group android:rotation="90" android:pivotX="50" android:pivotY="50" android:translateX="10">
          <path android:fillColor="#FFFF0000" android:pathData="M10,10h20v10h-20z"/></group>
        <group android:scaleX="2"><path android:fillColor="#FF00FF00" android:pathData="M10,60h10v10h-10z"/></group>)"));
    p.add("res/drawable/colours.xml", vector(R"(
        <path android:fillColor="@color/alias" android:pathData="M0,0h50v50h-50z"/>
        <path android:fillColor="#FFFF0000" android:fillAlpha="0.5" android:pathData="M50,0h50v50h-50z"/>
        <path android:strokeColor="#FF0000FF" android:strokeWidth="10" android:pathData="M0,75h100"/>
        <path android:fillColor="?attr/brand" android:pathData="M50,50h50v10h-50z"/>)"));
    p.add("res/drawable/evenodd.xml", vector(R"(
        <path android:fillColor="#FF000000" android:fillType="evenOdd" android:pathData="M0,0h100v100h-100zM25,25h50v50h-50z"/>)"));
    p.add("res/drawable/clip.xml", vector(R"(
        <group><clip-path android:pathData="M0,0h50v100h-50z"/>
          <path android:fillColor="#FF000000" android:pathData="M0,0h100v100h-100z"/></group>
        <path android:fillColor="#FFFF0000" android:pathData="M90,90h10v10h-10z"/>)"));
    p.add("res/drawable/tinted.xml", R"(<vector xmlns:android="http://schemas.android.com/apk/res/android" android:width="100dp"
        android:height="100dp" android:viewportWidth="100" android:viewportHeight="100" android:tint="#FF0000FF">
        <path android:fillColor="#FFFFFFFF" android:pathData="M0,0h50v50h-50z"/></vector>)");
    p.add("res/drawable/theme_attr.xml", vector(R"(<path android:fillColor="?android:attr/colorAccent" android:pathData="M0,0h10v10z"/>)"));
    p.add("res/drawable/state_list.xml", vector(R"(<path android:fillColor="@color/states" android:pathData="M0,0h10v10z"/>)"));
    p.add("res/drawable/trimmed.xml", vector(R"(<path android:strokeColor="#FF000000" android:strokeWidth="1" android:trimPathEnd="0.5" android:pathData="M0,0h10"/>)"));
    p.add("res/drawable/no_viewport.xml", R"(<vector xmlns:android="http://schemas.android.com/apk/res/android" android:width="10dp" android:height="10dp"/>)");
    p.add("res/drawable/shape.xml", R"(<shape xmlns:android="http://schemas.android.com/apk/res/android"><solid android:color="#ff0000"/></shape>)");
    p.add("res/drawable/square.xml", vector(R"(<path android:fillColor="#FFFFFFFF" android:pathData="M36,36h36v36h-36z"/>)"));
    p.add("res/drawable/self_inset.xml", R"(<inset xmlns:android="http://schemas.android.com/apk/res/android" android:drawable="@drawable/self_inset" android:inset="1dp"/>)");
    p.add("res/drawable/fg_inset.xml", R"(<inset xmlns:android="http://schemas.android.com/apk/res/android" android:drawable="@drawable/fg_bitmap" android:inset="25%"/>)");
    p.add("res/drawable/fg_bitmap.png", solid_png(8, 8, 0x0000FFFF));
    // Adaptive icons: a colour under a vector; a bitmap inset by a quarter; one that cannot be drawn.
    p.add("res/mipmap-anydpi-v26/ic_launcher.xml", R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@color/bg"/><foreground android:drawable="@drawable/square"/></adaptive-icon>)");
    p.add("res/mipmap-anydpi-v26/ic_bitmap.xml", R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@color/bg"/><foreground android:drawable="@drawable/fg_inset"/></adaptive-icon>)");
    p.add("res/mipmap-anydpi-v26/ic_broken.xml", R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@color/bg"/><foreground android:drawable="@drawable/theme_attr"/></adaptive-icon>)");
    p.add("res/mipmap-xhdpi/ic_broken.png", solid_png(96, 96, 0x123456FF));
    p.add("res/mipmap-anydpi-v26/ic_loop.xml", R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <foreground android:drawable="@drawable/self_inset"/></adaptive-icon>)");
    auto path = build(p, dir);
    if (!path) return;
    apk.emplace(std::move(*Apk::open(read_file(*path))));
    auto r = read_apk(*apk, "");
    if (r) read.emplace(std::move(*r));
    else ADD_FAILURE() << r.error();
  }

  // The drawable's file in the APK: the tool keeps a copy per platform version, and the latest
  // is the one a phone (and the lookup) takes.
  std::string file(const std::string& name) const {
    std::string best;
    int best_version = -1;
    for (const auto& e : apk->entries) {
      if (!e.name.ends_with("/" + name)) continue;
      std::string folder = e.name.substr(0, e.name.rfind('/'));
      auto v = folder.rfind("-v");
      int version = v != std::string::npos && std::isdigit(static_cast<unsigned char>(folder[v + 2])) ? std::stoi(folder.substr(v + 2)) : 0;
      if (version > best_version) {
        best = e.name;
        best_version = version;
      }
    }
    return best;
  }

  Result<std::string> url(const std::string& name) {
    Files files;
    for (int round = 0; round < 6; ++round) {
      auto step = render_icon(file(name), files, *read->table, read->description.target);
      if (!step) return std::unexpected(step.error());
      if (step->needs.empty()) return step->data_url;
      for (const auto& n : step->needs) files[n] = apk->entry(n).value_or(Blob{});
    }
    return std::unexpected("too many rounds");
  }

  std::optional<Picture> picture(const std::string& name, int size) {
    auto u = url(name);
    if (!u) {
      ADD_FAILURE() << name << ": " << u.error();
      return std::nullopt;
    }
    EXPECT_TRUE(u->starts_with("data:image/svg+xml;base64,")) << *u;
    return draw_svg(decode_base64_url(*u), size);
  }
};

Drawables& drawables() {
  static Drawables d;
  return d;
}

// Colours compared with a little room for anti-aliasing.
::testing::AssertionResult near(std::uint32_t have, std::uint32_t want) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(static_cast<int>(have >> s & 0xFF) - static_cast<int>(want >> s & 0xFF)) > 3)
      return ::testing::AssertionFailure() << "RGBA " << hex(have) << " is not near " << hex(want);
  return ::testing::AssertionSuccess();
}

constexpr std::uint32_t CLEAR = 0x00000000;

TEST(ApkVector, GroupsTransformLikeAndroid) {
  auto p = drawables().picture("transform.xml", 100);
  ASSERT_TRUE(p);
  EXPECT_TRUE(near(p->at(95, 20), 0xFF0000FF));  // the rectangle after its turn and move
  EXPECT_TRUE(near(p->at(20, 15), CLEAR));       // where it was drawn
  EXPECT_TRUE(near(p->at(35, 65), 0x00FF00FF));  // the square, stretched right
  EXPECT_TRUE(near(p->at(15, 65), CLEAR));
}

TEST(ApkVector, ColoursAlphaStrokesAndThemeColours) {
  auto p = drawables().picture("colours.xml", 100);
  ASSERT_TRUE(p);
  EXPECT_TRUE(near(p->at(25, 25), 0x0000FF80));  // through two colour references
  EXPECT_TRUE(near(p->at(75, 25), 0xFF000080));  // fill alpha
  EXPECT_TRUE(near(p->at(50, 77), 0x0000FFFF));  // a stroke 10 wide about y=75
  EXPECT_TRUE(near(p->at(50, 85), CLEAR));
  EXPECT_TRUE(near(p->at(75, 55), 0xFF0000FF));  // the app theme's colour
}

TEST(ApkVector, FillRulesClipsAndTints) {
  auto even = drawables().picture("evenodd.xml", 100);
  ASSERT_TRUE(even);
  EXPECT_TRUE(near(even->at(10, 10), 0x000000FF));
  EXPECT_TRUE(near(even->at(50, 50), CLEAR));
  auto clip = drawables().picture("clip.xml", 100);
  ASSERT_TRUE(clip);
  EXPECT_TRUE(near(clip->at(25, 50), 0x000000FF));
  EXPECT_TRUE(near(clip->at(75, 50), CLEAR));     // clipped
  EXPECT_TRUE(near(clip->at(95, 95), 0xFF0000FF));  // after the group, no clip
  auto tint = drawables().picture("tinted.xml", 100);
  ASSERT_TRUE(tint);
  EXPECT_TRUE(near(tint->at(25, 25), 0x0000FFFF));
  EXPECT_TRUE(near(tint->at(75, 75), CLEAR));
}

TEST(ApkVector, WhatCannotBeDrawnIsAnError) {
  struct Case {
    std::string drawable, error;
  };
  const Case cases[] = {
      {"theme_attr.xml", "has no value"},
      {"state_list.xml", "colour list or gradient"},
      {"trimmed.xml", "trimmed"},
      {"no_viewport.xml", "viewport"},
      {"shape.xml", "<shape> drawables are not drawn"},
      {"self_inset.xml", "too deeply"},
  };
  for (const auto& c : cases) {
    auto u = drawables().url(c.drawable);
    ASSERT_FALSE(u) << c.drawable;
    EXPECT_NE(u.error().find(c.error), std::string::npos) << c.drawable << ": " << u.error();
  }
}

TEST(ApkIcon, AdaptiveIconsAreCutToARoundedSquare) {
  auto p = drawables().picture("ic_launcher.xml", 72);  // one pixel per dp of what shows
  ASSERT_TRUE(p);
  EXPECT_TRUE(near(p->at(36, 36), 0xFFFFFFFF));  // the foreground's middle
  EXPECT_TRUE(near(p->at(10, 36), 0x3DDC84FF));  // the background around it
  EXPECT_TRUE(near(p->at(0, 0), CLEAR));          // outside the rounded corner
  EXPECT_TRUE(near(p->at(71, 71), CLEAR));
  EXPECT_TRUE(near(p->at(36, 1), 0x3DDC84FF));   // the straight edge is kept
}

TEST(ApkIcon, BitmapLayersAreEmbedded) {
  auto u = drawables().url("ic_bitmap.xml");
  ASSERT_TRUE(u) << u.error();
  std::string svg = decode_base64_url(*u);
  EXPECT_NE(svg.find("<image "), std::string::npos);
  EXPECT_NE(svg.find("href=\"data:image/png;base64,"), std::string::npos);
  auto p = draw_svg(svg, 72);
  ASSERT_TRUE(p);
  // The bitmap fills the middle half of the 108 dp layer: 27..81 dp, 9..63 of what shows.
  EXPECT_TRUE(near(p->at(36, 36), 0x0000FFFF));
  EXPECT_TRUE(near(p->at(12, 36), 0x0000FFFF));
  EXPECT_TRUE(near(p->at(6, 36), 0x3DDC84FF));
}

TEST(ApkIcon, AnIconThatCannotBeDrawnFallsBackToTheNearestBitmap) {
  Drawables& d = drawables();
  Read read{d.read->manifest, std::nullopt, d.read->description};
  read.table.emplace(std::move(*read_resources(*d.apk->entry(RESOURCES_ENTRY))));
  read.description.icons = {{d.file("ic_broken.xml"), DENSITY_ANY}, {d.file("ic_broken.png"), 320}};
  Rendered r = render_first(*d.apk, read);
  EXPECT_EQ(r.path, d.file("ic_broken.png"));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("has no value"), std::string::npos) << r.errors[0];
  EXPECT_TRUE(r.data_url.starts_with("data:image/png;base64,"));
}

TEST(ApkIcon, LoopsOfDrawablesEndCleanly) {
  auto u = drawables().url("ic_loop.xml");
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().find("too deeply"), std::string::npos) << u.error();
}

TEST(ApkIcon, SaysWhichFilesItNeedsRoundByRound) {
  Drawables& d = drawables();
  Files files;
  std::string icon = d.file("ic_bitmap.xml");
  std::vector<std::vector<std::string>> rounds;
  for (;;) {
    auto step = render_icon(icon, files, *d.read->table, d.read->description.target);
    ASSERT_TRUE(step) << step.error();
    if (step->needs.empty()) break;
    rounds.push_back(step->needs);
    for (const auto& n : step->needs) files[n] = *d.apk->entry(n);
    ASSERT_LT(rounds.size(), 5u);
  }
  EXPECT_EQ(rounds, (std::vector<std::vector<std::string>>{{icon}, {d.file("fg_inset.xml")}, {d.file("fg_bitmap.png")}}));
}

TEST(ApkIcon, MarkupFromTheApkNeverReachesTheSvg) {
  // Whatever the drawables hold, the SVG has only the elements and attributes written here.
  const std::regex allowed_tag("<(/?)(svg|g|path|clipPath|rect|image|filter|feFlood|feComposite)[ >/]");
  for (const char* name : {"transform.xml", "colours.xml", "evenodd.xml", "clip.xml", "tinted.xml", "ic_launcher.xml", "ic_bitmap.xml"}) {
    auto u = drawables().url(name);
    ASSERT_TRUE(u) << name;
    std::string svg = decode_base64_url(*u);
    for (std::size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1))
      EXPECT_TRUE(std::regex_search(svg.substr(at, 20), allowed_tag, std::regex_constants::match_continuous)) << name << ": " << svg.substr(at, 40);
    auto d_at = svg.find(" d=\"");
    while (d_at != std::string::npos) {
      std::string d = svg.substr(d_at + 4, svg.find('"', d_at + 4) - d_at - 4);
      EXPECT_TRUE(std::regex_match(d, std::regex("[MmLlHhVvCcSsQqTtAaZz0-9 .e+-]*"))) << d;
      d_at = svg.find(" d=\"", d_at + 1);
    }
  }
}

TEST(ApkIcon, BitmapsAreKnownByTheirBytes) {
  EXPECT_EQ(bitmap_type(solid_png(1, 1, 0)), "image/png");
  EXPECT_EQ(bitmap_type(blob(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16))), "image/webp");
  EXPECT_EQ(bitmap_type(blob("\xFF\xD8\xFF\xE0")), "image/jpeg");
  EXPECT_EQ(bitmap_type(blob("<svg>")), "");
  EXPECT_EQ(bitmap_type(blob("")), "");
  EXPECT_EQ(data_url("image/png", blob("abc")), "data:image/png;base64,YWJj");
}

}  // namespace
}  // namespace voxtrel::android::apk
