// The phone's own language, and the language split of an app that carries its name in it. Pure:
// the caller runs the command and fetches the files.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace voxtrel::android {

// The properties the phone's runtime reads its locale from, one value a line (getprop prints an
// empty line for one that is not set), in the order AOSP's AndroidRuntime.cpp readLocale() tries
// them: the user's choice (Android 6 and later), the older choice in parts (Android 5 and before),
// the build's default, and the build's default in parts.
inline constexpr std::string_view LOCALE_COMMAND =
    "getprop persist.sys.locale; getprop persist.sys.language; getprop persist.sys.country; "
    "getprop persist.sys.localevar; getprop ro.product.locale; getprop ro.product.locale.language; "
    "getprop ro.product.locale.region";

// The phone's locale as a BCP 47 tag for apk::parse_locale ("de-DE", "zh-Hant-TW"), chosen from
// LOCALE_COMMAND's output the way readLocale() chooses: the first set of persist.sys.locale,
// persist.sys.language (with its country and variant), ro.product.locale, and else the build's
// language and region (en and US when unset). Fails on anything but seven lines of property values.
Result<std::string> phone_locale(std::string_view getprop_output);

// Which of a package's files (as `pm path` prints them, "package:" or not) is the language split
// to read its name from for `locale` (a tag or program locale): bundletool names a base module's
// language split config.<language> (ModuleSplit.generateSplitId, LanguageResourcesSplitter, one
// split per language with its regions inside), which the package manager installs as
// split_config.<language>.apk. The same language with the same region or none wins over another
// region; feature modules' splits (split_<module>.config.de.apk) and the other configuration
// splits (ABIs, densities) never match. Nothing when no split is in that language.
std::optional<std::size_t> choose_language_split(std::span<const std::string> paths, std::string_view locale);

}  // namespace voxtrel::android
