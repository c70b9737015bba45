#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "android/locale.hpp"

namespace voxtrel::android {
namespace {

// The tag the phone's runtime would use, from the seven properties it is read from (AOSP's
// AndroidRuntime.cpp readLocale): the first that is set wins.
TEST(AndroidLocale, ReadsTheLocaleTheWayThePhonesRuntimeDoes) {
  struct Case {
    std::string output, locale;
  };
  const Case cases[] = {
      {"de-DE\n\n\n\nen-US\n\n\n", "de-DE"},                          // the user's choice, Android 6 and later
      {"zh-Hant-TW\r\n\r\n\r\n\r\nen-US\r\n\r\n\r\n", "zh-Hant-TW"},  // a terminal's line ends
      {"en-US-u-fw-mon\n\n\n\n\n\n\n", "en-US-u-fw-mon"},             // regional preferences stay in the tag
      {"\nde\nDE\n\nen-US\n\n\n", "de-DE"},                           // Android 5 and before
      {"\nsr\nRS\nLatn\n\n\n\n", "sr-RS-Latn"},
      {"\npt\n\n\nen-US\n\n\n", "pt"},
      {"\n\nDE\n\nfr-FR\n\n\n", "fr-FR"},  // a country without a language is no choice
      {"\n\n\n\nja-JP\n\n\n", "ja-JP"},    // the build's default
      {"\n\n\n\n\nit\nIT\n", "it-IT"},     // the build's default in parts
      {"\n\n\n\n\n\n\n", "en-US"},         // nothing at all: the runtime's own default
  };
  for (const auto& c : cases) {
    auto locale = phone_locale(c.output);
    ASSERT_TRUE(locale) << c.output << ": " << locale.error();
    EXPECT_EQ(*locale, c.locale) << c.output;
  }
  for (std::string bad : {"", "/system/bin/sh: getprop: not found\n", "de-DE\n", "de DE\n\n\n\nen-US\n\n\n",
                          "de-DE\n\n\n\nen-US\n\n\n\nextra\n", "de-DE;rm\n\n\n\n\n\n\n"}) {
    auto locale = phone_locale(bad);
    ASSERT_FALSE(locale) << bad;
    EXPECT_EQ(locale.error().find('\n'), std::string::npos);
  }
}

TEST(AndroidLocale, ChoosesTheLanguageSplitForTheLocale) {
  const std::string folder = "package:/data/app/~~Xy1==/com.example.app-Ab2==/";
  const std::vector<std::string> paths = {
      folder + "base.apk",
      folder + "split_config.arm64_v8a.apk",
      folder + "split_config.xxhdpi.apk",
      folder + "split_config.de.apk",
      folder + "split_config.fr.apk",
      folder + "split_config.he.apk",
      folder + "split_config.pt.apk",
      folder + "split_config.pt_BR.apk",
      folder + "split_config.x86.apk",
      folder + "split_feature.config.it.apk",  // a feature module's: the name is in the base
      folder + "split_config.zh.apk",
  };
  struct Case {
    std::string locale;
    std::optional<std::size_t> split;
  };
  const Case cases[] = {
      {"de-DE", 3}, {"de", 3},    {"de_AT.UTF-8", 3}, {"fr-CA", 4},  {"iw-IL", 5},  // old and new codes of Hebrew
      {"pt-BR", 7}, {"pt-PT", 6}, {"zh-Hant-TW", 10}, {"it-IT", {}}, {"en-US", {}}, {"", {}}, {"C", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_language_split(paths, c.locale), c.split) << c.locale;
  EXPECT_EQ(choose_language_split(std::vector<std::string>{"/data/app/x/split_config.iw.apk"}, "he-IL"), 0u);
  EXPECT_EQ(choose_language_split(std::vector<std::string>{}, "de-DE"), std::nullopt);
}

}  // namespace
}  // namespace voxtrel::android
