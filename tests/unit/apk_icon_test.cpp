#include <gtest/gtest.h>

#include <regex>

#include "android/apk/drawable.hpp"
#include "android/apk/framework_colours.hpp"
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
  // Past float's range: the largest float, not infinity (nor an undefined cast).
  EXPECT_EQ(svg_number(1e300), "3.4028235e+38");
  EXPECT_EQ(svg_number(-1e300), "-3.4028235e+38");
  // Text past float's range is no number, as infinity is not (the sanitizers' build sees that
  // no cast overflows on the way).
  XmlWriter x({{"strokeWidth", xml::attr::STROKE_WIDTH}});
  x.start("path", {{"strokeWidth", {value_type::STRING, 0}, "1e300"}}).end();
  const Blob path = x.finish();
  auto doc = xml::read(path);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_FALSE(number_attr(*doc, doc->root, xml::attr::STROKE_WIDTH, "strokeWidth", Canvas{}));
  EXPECT_EQ(svg_number(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(svg_colour(0x80FF8800), "#ff8800");
}

const char* const VECTOR_OPEN = R"(<vector xmlns:android="http://schemas.android.com/apk/res/android" android:width="100dp"
    android:height="100dp" android:viewportWidth="100" android:viewportHeight="100">)";

std::string vector(std::string_view body) { return VECTOR_OPEN + std::string(body) + "</vector>"; }
std::string aapt_vector(std::string_view body) {
  return R"(<vector xmlns:android="http://schemas.android.com/apk/res/android" xmlns:aapt="http://schemas.android.com/aapt"
    android:width="100dp" android:height="100dp" android:viewportWidth="100" android:viewportHeight="100">)" +
         std::string(body) + "</vector>";
}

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
    p.add("res/mipmap-anydpi-v26/ic_broken.xml",
          R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@drawable/trimmed"/><foreground android:drawable="@drawable/theme_attr"/></adaptive-icon>)");
    p.add("res/mipmap-xhdpi/ic_broken.png", solid_png(96, 96, 0x123456FF));
    p.add("res/mipmap-anydpi-v26/ic_loop.xml", R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <foreground android:drawable="@drawable/self_inset"/></adaptive-icon>)");
    // Gradients: inline (aapt moves them into files of their own and refers to those), and a
    // gradient file named as a colour, which is what the inline form compiles to.
    p.add("res/drawable/grad_linear.xml",
          aapt_vector(R"(<path android:pathData="M0,0h100v100h-100z"><aapt:attr name="android:fillColor">
        <gradient android:startX="0" android:startY="0" android:endX="100" android:endY="0" android:startColor="#FFFF0000"
          android:endColor="#FF0000FF"/></aapt:attr></path>)"));
    p.add("res/drawable/grad_mirror.xml",
          aapt_vector(R"(<path android:pathData="M0,0h100v100h-100z"><aapt:attr name="android:fillColor">
        <gradient android:startX="0" android:startY="0" android:endX="50" android:endY="0" android:tileMode="mirror"
          android:startColor="#FFFF0000" android:endColor="#FF0000FF"/></aapt:attr></path>)"));
    p.add("res/drawable/grad_radial.xml",
          aapt_vector(R"(<path android:pathData="M0,0h100v100h-100z"><aapt:attr name="android:fillColor">
        <gradient android:type="radial" android:centerX="50" android:centerY="50" android:gradientRadius="50">
          <item android:offset="0" android:color="#FFFFFFFF"/><item android:offset="1" android:color="#FF000000"/></gradient>
        </aapt:attr></path>)"));
    p.add("res/drawable/grad_sweep.xml",
          aapt_vector(R"(<path android:pathData="M0,0h100v100h-100z"><aapt:attr name="android:fillColor">
        <gradient android:type="sweep" android:centerX="50" android:centerY="50" android:startColor="#FFFF0000"
          android:endColor="#FF0000FF"/></aapt:attr></path>)"));
    p.add("res/color/grad_file.xml",
          R"(<gradient xmlns:android="http://schemas.android.com/apk/res/android" android:startX="0"
        android:startY="0" android:endX="0" android:endY="100" android:startColor="#FF00FF00" android:centerColor="#FFFFFFFF"
        android:endColor="#FF000000"/>)");
    p.add("res/drawable/grad_ref.xml",
          vector(R"(<path android:fillColor="@color/grad_file" android:pathData="M0,0h100v100h-100z"/>)"));
    p.add("res/drawable/radial_no_radius.xml",
          aapt_vector(R"(<path android:pathData="M0,0h10v10z"><aapt:attr name="android:fillColor">
        <gradient android:type="radial" android:startColor="#FFFF0000" android:endColor="#FF0000FF"/></aapt:attr></path>)"));
    p.add("res/drawable/gradient_tint.xml",
          R"(<vector xmlns:android="http://schemas.android.com/apk/res/android" android:width="10dp"
        android:height="10dp" android:viewportWidth="10" android:viewportHeight="10" android:tint="@color/grad_file">
        <path android:fillColor="#FFFFFFFF" android:pathData="M0,0h10v10z"/></vector>)");
    // Colour state lists: the default colour is the last item without states, else the first.
    for (
        const auto& [name, items] : std::vector<std::pair<std::string, std::string>>{
            {"csl_last",
             R"(<item android:state_pressed="true" android:color="#FFFF0000"/><item android:color="#FF00FF00"/>)"},
            {"csl_first",
             R"(<item android:state_pressed="true" android:color="#FFFF0000"/><item android:state_enabled="false" android:color="#FF0000FF"/>)"},
            {"csl_two", R"(<item android:color="#FF00FF00"/><item android:color="#FF0000FF"/>)"},
            {"csl_alpha",
             R"(<item android:state_checked="true" android:color="#FFFF0000"/><item android:color="#FF0000FF" android:alpha="0.5"/>)"},
            {"csl_nested", R"(<item android:color="@color/csl_last"/>)"},
            {"csl_framework",
             R"(<item android:state_pressed="true" android:color="#FF000000"/><item android:color="@android:color/holo_red_dark"/>)"}}) {
      p.add("res/color/" + name + ".xml",
            R"(<selector xmlns:android="http://schemas.android.com/apk/res/android">)" + items + "</selector>");
      p.add("res/drawable/fill_" + name + ".xml",
            vector(R"(<path android:fillColor="@color/)" + name + R"(" android:pathData="M0,0h100v100h-100z"/>)"));
    }
    // A path that cannot be drawn beside one that can.
    p.add("res/drawable/partial.xml", vector(R"(
        <path android:fillColor="?android:attr/colorAccent" android:pathData="M0,0h50v100h-50z"/>
        <path android:fillColor="#FFFF0000" android:pathData="M50,0h50v100h-50z"/>)"));
    // Shapes: a rounded rectangle with a gradient from the bottom up, one corner left square, an
    // outlined oval, a ring.
    p.add("res/drawable/shape_rounded.xml", R"(<shape xmlns:android="http://schemas.android.com/apk/res/android">
        <corners android:radius="16dp"/><gradient android:angle="90" android:startColor="#FFFF0000" android:endColor="#FF0000FF"/></shape>)");
    p.add("res/drawable/shape_corners.xml", R"(<shape xmlns:android="http://schemas.android.com/apk/res/android">
        <corners android:radius="16dp" android:topLeftRadius="0dp"/><solid android:color="@color/csl_last"/></shape>)");
    p.add("res/drawable/shape_oval.xml",
          R"(<shape xmlns:android="http://schemas.android.com/apk/res/android" android:shape="oval">
        <solid android:color="#FF00FF00"/><stroke android:width="4dp" android:color="#FF000000"/></shape>)");
    p.add("res/drawable/shape_radial.xml", R"(<shape xmlns:android="http://schemas.android.com/apk/res/android">
        <gradient android:type="radial" android:gradientRadius="50%p" android:startColor="#FFFFFFFF" android:endColor="#FF000000"/></shape>)");
    p.add("res/drawable/shape_ring.xml",
          R"(<shape xmlns:android="http://schemas.android.com/apk/res/android" android:shape="ring">
        <solid android:color="#FF00FF00"/></shape>)");
    // Layer lists: a background, an inset square, a small centred square; and the padding of
    // an inset item moving the items after it in.
    p.add("res/drawable/layers.xml", R"(<layer-list xmlns:android="http://schemas.android.com/apk/res/android">
        <item android:drawable="@color/bg"/>
        <item android:left="12dp" android:top="12dp" android:right="12dp" android:bottom="12dp">
          <shape><solid android:color="#FF0000FF"/></shape></item>
        <item android:gravity="center" android:width="8dp" android:height="8dp"><color android:color="#FFFF0000"/></item>
        <item android:drawable="@drawable/theme_attr"/></layer-list>)");
    p.add("res/drawable/layers_nested.xml", R"(<layer-list xmlns:android="http://schemas.android.com/apk/res/android">
        <item><inset android:drawable="@color/bg" android:inset="8dp"/></item>
        <item android:drawable="@color/csl_last"/></layer-list>)");
    p.add("res/drawable/layers_self.xml", R"(<layer-list xmlns:android="http://schemas.android.com/apk/res/android">
        <item android:drawable="@drawable/layers_self"/><item android:drawable="@drawable/layers_self"/>
        <item android:drawable="@drawable/layers_self"/><item android:drawable="@drawable/layers_self"/>
        <item android:drawable="@drawable/layers_self"/><item android:drawable="@drawable/layers_self"/>
        <item android:drawable="@drawable/layers_self"/><item android:drawable="@drawable/layers_self"/></layer-list>)");
    // Bitmaps: 32 px at xhdpi is 16 dp; by gravity centred at that size, or stretched.
    p.add("res/drawable-xhdpi/dot.png", solid_png(32, 32, 0x0000FFFF));
    p.add(
        "res/drawable/dot_centre.xml",
        R"(<bitmap xmlns:android="http://schemas.android.com/apk/res/android" android:src="@drawable/dot" android:gravity="center"/>)");
    p.add("res/drawable/dot_fill.xml",
          R"(<bitmap xmlns:android="http://schemas.android.com/apk/res/android" android:src="@drawable/dot"/>)");
    p.add(
        "res/drawable/dot_corner.xml",
        R"(<bitmap xmlns:android="http://schemas.android.com/apk/res/android" android:src="@drawable/dot" android:gravity="bottom|right"/>)");
    // A state list: the pressed item needs a state the icon is not in; "not focused" matches.
    p.add("res/drawable/selector.xml", R"(<selector xmlns:android="http://schemas.android.com/apk/res/android">
        <item android:state_pressed="true" android:drawable="@color/bg"/>
        <item android:state_focused="false"><color android:color="#FF0000FF"/></item>
        <item android:drawable="@color/half_blue"/></selector>)");
    p.add("res/drawable/colour_list_drawable.xml",
          R"(<layer-list xmlns:android="http://schemas.android.com/apk/res/android">
        <item android:drawable="@color/csl_last"/></layer-list>)");
    // Adaptive icons of every kind of layer.
    p.add("res/mipmap-anydpi-v26/ic_gradient.xml",
          R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@android:color/white"/><foreground android:drawable="@drawable/grad_linear"/>
        <monochrome android:drawable="@color/bg"/></adaptive-icon>)");
    p.add("res/mipmap-anydpi-v26/ic_shape.xml",
          R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@drawable/shape_rounded"/><foreground android:drawable="@drawable/dot_centre"/></adaptive-icon>)");
    p.add("res/mipmap-anydpi-v26/ic_framework.xml",
          R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@android:color/white"/><foreground><inset android:inset="36dp">
          <color android:color="@android:color/holo_red_dark"/></inset></foreground></adaptive-icon>)");
    p.add("res/mipmap-anydpi-v26/ic_half.xml",
          R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@color/bg"/><foreground android:drawable="@drawable/theme_attr"/></adaptive-icon>)");
    p.add("res/mipmap-anydpi-v26/ic_layers.xml",
          R"(<adaptive-icon xmlns:android="http://schemas.android.com/apk/res/android">
        <background android:drawable="@drawable/selector"/><foreground android:drawable="@drawable/layers"/></adaptive-icon>)");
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
::testing::AssertionResult near(std::uint32_t have, std::uint32_t want, int room = 3) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(static_cast<int>(have >> s & 0xFF) - static_cast<int>(want >> s & 0xFF)) > room)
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
      {"trimmed.xml", "trimmed"},
      {"no_viewport.xml", "viewport"},
      {"self_inset.xml", "too deeply"},
      {"shape_ring.xml", "ring shapes are not drawn"},
      {"radial_no_radius.xml", "needs a radius"},
      {"gradient_tint.xml", "where one colour is wanted"},
      {"layers_self.xml", "too many drawables"},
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
  const std::regex allowed_tag(
      "<(/"
      "?)(svg|g|path|clipPath|rect|ellipse|image|filter|feFlood|feComposite|linearGradient|radialGradient|stop|mask)[ "
      ">/]");
  for (const char* name : {"transform.xml", "colours.xml", "evenodd.xml", "clip.xml", "tinted.xml", "ic_launcher.xml",
                           "ic_bitmap.xml", "grad_radial.xml", "grad_sweep.xml", "shape_rounded.xml", "shape_oval.xml",
                           "layers.xml", "ic_shape.xml", "ic_layers.xml", "fill_csl_alpha.xml"}) {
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

// The colour a gradient has a share t of the way from a to b.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, double t) {
  std::uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    double x = a >> s & 0xFF, y = b >> s & 0xFF;
    out |= static_cast<std::uint32_t>(std::lround(x + (y - x) * t)) << s;
  }
  return out;
}

constexpr std::uint32_t RED = 0xFF0000FF, BLUE = 0x0000FFFF, GREEN = 0x00FF00FF, WHITE = 0xFFFFFFFF, BLACK = 0x000000FF;
constexpr std::uint32_t BG = 0x3DDC84FF;

// One pixel of a drawn drawable and the colour it must have (RGBA).
struct Sample {
  int x, y;
  std::uint32_t rgba;
  int room = 3;
};

struct Drawn {
  std::string drawable;
  int size;  // pixels the picture is drawn at
  std::vector<Sample> samples;
};

void expect_drawn(const std::vector<Drawn>& cases) {
  for (const auto& c : cases) {
    auto p = drawables().picture(c.drawable, c.size);
    ASSERT_TRUE(p) << c.drawable;
    for (const auto& s : c.samples)
      EXPECT_TRUE(near(p->at(s.x, s.y), s.rgba, s.room)) << c.drawable << " at " << s.x << "," << s.y;
  }
}

TEST(ApkVector, GradientsFillPaths) {
  // Pixel centres sit half a pixel in: 100 px for a viewport of 100.
  expect_drawn({
      {"grad_linear.xml",
       100,
       {{2, 50, mix(RED, BLUE, 0.025), 4}, {50, 50, mix(RED, BLUE, 0.505), 4}, {97, 50, mix(RED, BLUE, 0.975), 4}}},
      // Past its end a mirrored gradient runs back: at 60 it is where 40 is.
      {"grad_mirror.xml",
       100,
       {{20, 10, mix(RED, BLUE, 0.41), 4}, {60, 10, mix(RED, BLUE, 0.79), 4}, {99, 10, mix(RED, BLUE, 0.01), 4}}},
      {"grad_radial.xml",
       100,
       {{50, 50, WHITE, 6}, {50, 75, mix(WHITE, BLACK, 0.51), 5}, {98, 98, BLACK}, {1, 1, BLACK}}},
      // A sweep turns clockwise from the right; it is drawn in wedges, so a little off.
      {"grad_sweep.xml",
       100,
       {{50, 90, mix(RED, BLUE, 0.25), 8},
        {10, 50, mix(RED, BLUE, 0.5), 8},
        {50, 10, mix(RED, BLUE, 0.75), 8},
        {90, 55, mix(RED, BLUE, 0.02), 8}}},
      // A gradient file named as a colour, with a centre colour halfway.
      {"grad_ref.xml",
       100,
       {{50, 0, GREEN, 6}, {50, 50, WHITE, 6}, {50, 75, mix(WHITE, BLACK, 0.51), 5}, {50, 99, BLACK, 6}}},
  });
}

TEST(ApkVector, ColourStateListsGiveTheirDefaultColour) {
  expect_drawn({
      {"fill_csl_last.xml", 10, {{5, 5, GREEN}}},        // the item without states
      {"fill_csl_first.xml", 10, {{5, 5, RED}}},         // none without states: the first
      {"fill_csl_two.xml", 10, {{5, 5, BLUE}}},          // two without states: the last
      {"fill_csl_alpha.xml", 10, {{5, 5, 0x0000FF80}}},  // its alpha scales the colour's
      {"fill_csl_nested.xml", 10, {{5, 5, GREEN}}},      // a colour list naming another
      {"fill_csl_framework.xml", 10, {{5, 5, 0xCC0000FF}}},
  });
}

TEST(ApkVector, APathThatCannotBeDrawnIsLeftOut) {
  auto u = drawables().url("partial.xml");
  ASSERT_TRUE(u) << u.error();
  auto p = draw_svg(decode_base64_url(*u), 100);
  ASSERT_TRUE(p);
  EXPECT_TRUE(near(p->at(75, 50), RED));
  EXPECT_TRUE(near(p->at(25, 50), CLEAR));
}

TEST(ApkDrawable, ShapesLayerListsBitmapsAndStateLists) {
  // Drawn alone, a drawable fills the 48 dp of a launcher icon: one pixel per dp at 48.
  expect_drawn({
      // A gradient from the bottom (red) up (blue) in a square with corners of 16 dp.
      {"shape_rounded.xml",
       48,
       {{24, 46, mix(RED, BLUE, 1.5 / 48), 6}, {24, 1, mix(RED, BLUE, 46.5 / 48), 6}, {1, 1, CLEAR}, {46, 46, CLEAR}}},
      // One square corner; the fill is a colour list's default.
      {"shape_corners.xml", 48, {{1, 1, GREEN}, {46, 1, CLEAR}, {46, 46, CLEAR}, {24, 24, GREEN}}},
      // The stroke stays inside the oval's box.
      {"shape_oval.xml", 48, {{24, 24, GREEN}, {24, 1, BLACK, 40}, {1, 1, CLEAR}, {24, 8, GREEN}}},
      // "50%p": half the box.
      {"shape_radial.xml", 48, {{24, 24, WHITE, 8}, {24, 36, mix(WHITE, BLACK, 0.5), 12}, {0, 24, BLACK, 8}}},
      // The list's background, an item inset by 12 dp, a small item centred by its gravity; the
      // item that cannot be drawn is left out.
      {"layers.xml", 48, {{2, 2, BG}, {14, 14, BLUE}, {24, 24, RED}, {30, 30, BLUE}, {45, 24, BG}}},
      // The inset's 8 dp of padding moves the next item in.
      {"layers_nested.xml", 48, {{4, 4, CLEAR}, {10, 10, GREEN}, {37, 37, GREEN}, {44, 44, CLEAR}}},
      // 32 px at xhdpi is 16 dp: centred, not stretched; fill stretches; bottom right.
      {"dot_centre.xml", 48, {{24, 24, BLUE}, {17, 24, BLUE}, {14, 24, CLEAR}, {33, 24, CLEAR}, {24, 14, CLEAR}}},
      {"dot_fill.xml", 48, {{2, 2, BLUE}, {45, 45, BLUE}}},
      {"dot_corner.xml", 48, {{40, 40, BLUE}, {30, 40, CLEAR}, {20, 20, CLEAR}}},
      // A state list shows the first item that needs no state to be on.
      {"selector.xml", 48, {{24, 24, BLUE}}},
      // A colour list used as a drawable is its default colour.
      {"colour_list_drawable.xml", 48, {{24, 24, GREEN}}},
  });
}

TEST(ApkIcon, AdaptiveIconsOfEveryKindOfLayer) {
  // 72 px: one per dp of what shows, the layers' 18..90 dp.
  expect_drawn({
      // The framework's white under a gradient vector: 100 viewport units over 108 dp.
      {"ic_gradient.xml",
       72,
       {{2, 36, mix(RED, BLUE, 20.5 / 108), 5}, {69, 36, mix(RED, BLUE, 87.5 / 108), 5}, {0, 0, CLEAR}}},
      // A gradient shape under a bitmap centred at 16 dp: 46..62 dp of the layer.
      {"ic_shape.xml",
       72,
       {{36, 36, BLUE}, {25, 36, mix(RED, BLUE, 53.5 / 108), 6}, {36, 2, mix(RED, BLUE, 87.5 / 108), 6}}},
      // Framework colours: white, and holo_red_dark in the middle 36 dp.
      {"ic_framework.xml", 72, {{36, 36, 0xCC0000FF}, {10, 36, WHITE}, {71, 71, CLEAR}}},
      // The foreground cannot be drawn: the background still shows.
      {"ic_half.xml", 72, {{36, 36, BG}, {10, 10, BG}}},
      // A state list under a layer list, at 108 dp: its inset square spans 12..96 dp.
      {"ic_layers.xml", 72, {{36, 36, RED}, {30, 30, BLUE}}},
  });
}

TEST(ApkIcon, AppsWithoutAnIconOfTheirOwnGetTheDefaultIcon) {
  TempDir dir;
  struct Case {
    std::string application;
    bool default_icon;
  };
  const Case cases[] = {
      {R"(<application android:label="A" android:icon="@android:drawable/sym_def_app_icon"/>)", true},
      {R"(<application android:label="A"/>)", true},
      {R"(<application android:label="A" android:icon="@drawable/ic"/>)", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    Project p;
    p.add("AndroidManifest.xml", manifest(c.application));
    p.add("res/drawable/ic.png", solid_png(8, 8, 0xFF0000FF));
    auto path = build(p, dir, "app" + std::to_string(i++));
    ASSERT_TRUE(path);
    auto apk = Apk::open(read_file(*path));
    ASSERT_TRUE(apk);
    auto r = read_apk(*apk, "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(shows_default_icon(r->description), c.default_icon) << c.application;
  }
  const std::string& url = default_icon();
  ASSERT_TRUE(url.starts_with("data:image/svg+xml;base64,"));
  auto p = draw_svg(decode_base64_url(url), 72);
  ASSERT_TRUE(p);
  EXPECT_TRUE(near(p->at(36, 36), 0xE3E6EAFF));  // between the tiles
  EXPECT_TRUE(near(p->at(28, 28), 0x8A939EFF));  // a tile
  EXPECT_TRUE(near(p->at(0, 0), CLEAR));         // a rounded corner
}

TEST(ApkDrawable, BitmapSizesAndGravity) {
  EXPECT_EQ(bitmap_pixels(solid_png(32, 7, 0)), (std::pair{32, 7}));
  // A lossy WebP frame header, a JPEG with a frame header after an APP0 segment.
  Blob webp = blob(std::string_view("RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0\x9d\x01\x2a\x40\x00\x20\x00", 30));
  EXPECT_EQ(bitmap_pixels(webp), (std::pair{64, 32}));
  Blob jpeg = blob(
      std::string_view("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x0B\x08\x00\x10\x00\x20\x01\x01\x11\x00", 21));
  EXPECT_EQ(bitmap_pixels(jpeg), (std::pair{32, 16}));
  EXPECT_EQ(bitmap_pixels(blob("\x89PNG\r\n\x1a\n")), std::nullopt);
  struct Case {
    int gravity;
    double x0, y0, x1, y1;
  };
  const Case cases[] = {
      {0x11, 40, 45, 60, 55},             // center
      {0x77, 0, 0, 100, 100},             // fill
      {0x33, 0, 0, 20, 10},               // top|left
      {0x55, 80, 90, 100, 100},           // bottom|right
      {0x17, 0, 45, 100, 55},             // fill_horizontal|center_vertical
      {0x800003 | 0x50, 0, 90, 20, 100},  // start|bottom
  };
  for (const auto& c : cases) {
    Box b = apply_gravity(c.gravity, 20, 10, {0, 0, 100, 100});
    EXPECT_EQ((std::array{b.x0, b.y0, b.x1, b.y1}), (std::array{c.x0, c.y0, c.x1, c.y1})) << std::hex << c.gravity;
  }
}

TEST(ApkDrawable, FrameworkColoursComeFromTheFrameworksTable) {
  EXPECT_EQ(framework_colour(0x0106000b), 0xFFFFFFFFu);   // white
  EXPECT_EQ(framework_colour(0x0106000c), 0xFF000000u);   // black
  EXPECT_EQ(framework_colour(0x0106000d), 0x00000000u);   // transparent
  EXPECT_EQ(framework_colour(0x01060017), 0xFFCC0000u);   // holo_red_dark
  EXPECT_EQ(framework_colour(0x0106001d), std::nullopt);  // not public: another colour in each version
  EXPECT_EQ(framework_colour(0x7f060000), std::nullopt);
}

TEST(ApkIcon, BitmapsAreKnownByTheirBytes) {
  EXPECT_EQ(bitmap_type(solid_png(1, 1, 0)), "image/png");
  EXPECT_EQ(bitmap_type(blob(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16))), "image/webp");
  EXPECT_EQ(bitmap_type(blob("\xFF\xD8\xFF\xE0")), "image/jpeg");
  EXPECT_EQ(bitmap_type(blob("<svg>")), "");
  EXPECT_EQ(bitmap_type(blob("")), "");
  EXPECT_EQ(data_url("image/png", blob("abc")), "data:image/png;base64,YWJj");
}

// A vector of a thousand paths, each painted by four theme attributes, under a theme 32 styles
// deep: each attribute is walked for once and then remembered, so the icon draws for little
// work; under a theme of huge styles the package's budget ends it instead of the walk going on.
TEST(ApkVector, ThemeAttributesOfManyPathsAreLookedUpOnceAndWithinTheBudget) {
  constexpr std::uint32_t FILL = 0x7f0e0001, STROKE = 0x7f0e0002, WIDTH = 0x7f0e0003, ALPHA = 0x7f0e0004;
  constexpr std::size_t PATHS = 1000;
  XmlWriter x({{"width", xml::attr::WIDTH},
               {"height", xml::attr::HEIGHT},
               {"viewportWidth", xml::attr::VIEWPORT_WIDTH},
               {"viewportHeight", xml::attr::VIEWPORT_HEIGHT},
               {"pathData", xml::attr::PATH_DATA},
               {"fillColor", xml::attr::FILL_COLOR},
               {"strokeColor", xml::attr::STROKE_COLOR},
               {"strokeWidth", xml::attr::STROKE_WIDTH},
               {"fillAlpha", xml::attr::FILL_ALPHA}});
  const Value f24{value_type::FLOAT, std::bit_cast<std::uint32_t>(24.0f)};
  x.start("vector", {{"width", f24}, {"height", f24}, {"viewportWidth", f24}, {"viewportHeight", f24}});
  for (std::size_t i = 0; i < PATHS; ++i)
    x.start("path", {{"pathData", {value_type::STRING, 0}, "M1,1h2v2z"},
                     {"fillColor", {value_type::ATTRIBUTE, FILL}},
                     {"strokeColor", {value_type::ATTRIBUTE, STROKE}},
                     {"strokeWidth", {value_type::ATTRIBUTE, WIDTH}},
                     {"fillAlpha", {value_type::ATTRIBUTE, ALPHA}}})
        .end();
  x.end();
  const Files files{{"res/v.xml", x.finish()}};
  const std::vector<std::pair<std::uint32_t, Value>> paints{
      {FILL, {value_type::FIRST_COLOR, 0xff123456}},
      {STROKE, {value_type::FIRST_COLOR, 0xff654321}},
      {WIDTH, {value_type::FLOAT, std::bit_cast<std::uint32_t>(0.5f)}},
      {ALPHA, {value_type::FLOAT, std::bit_cast<std::uint32_t>(1.0f)}}};
  struct Case {
    std::uint32_t items;  // in each of 31 styles
    bool draws;
  } cases[] = {{1000, true}, {1'000'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    auto table = read_resources(theme_chain_table(MAX_REFERENCE_DEPTH, c.items, paints));
    ASSERT_TRUE(table) << table.error();
    Budget budget;
    const Target target{{}, 0, res_id(STYLE_TYPE, 0), &budget};
    auto step = render_icon("res/v.xml", files, *table, target);
    EXPECT_LE(budget.work, MAX_PACKAGE_WORK);
    if (!c.draws) {
      EXPECT_FALSE(step);
      EXPECT_TRUE(budget.exhausted);
      continue;
    }
    ASSERT_TRUE(step) << step.error();
    const std::string svg = decode_base64_url(step->data_url);
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '#'), static_cast<std::ptrdiff_t>(2 * PATHS)) << svg.substr(0, 400);
    EXPECT_NE(svg.find("fill=\"#123456\""), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"#654321\" stroke-width=\"0.5\""), std::string::npos);
    // Four walks of the theme (31 styles of a thousand items), then a unit per lookup: a walk
    // for every path would be a thousand times as much.
    EXPECT_LT(budget.work, 4 * MAX_REFERENCE_DEPTH * (c.items + 64) + 100 * PATHS);
    EXPECT_FALSE(budget.over());
  }
}

}  // namespace
}  // namespace voxtrel::android::apk
