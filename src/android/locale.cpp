#include "android/locale.hpp"

#include <algorithm>
#include <vector>

#include "android/apk/resources.hpp"
#include "base/ascii.hpp"

namespace voxtrel::android {

namespace {

constexpr std::size_t LOCALE_LINES = 7;
constexpr std::string_view SPLIT_PREFIX = "split_config.";
constexpr std::string_view APK_SUFFIX = ".apk";

// What a locale property may hold: letters, digits and the separators of tags and program locales.
bool is_property_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return ascii::is_alnum(c) || c == '-' || c == '_' || c == '+'; });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && ascii::is_space(s.back())) s.remove_suffix(1);
  while (!s.empty() && ascii::is_space(s.front())) s.remove_prefix(1);
  return s;
}

}  // namespace

Result<std::string> phone_locale(std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == output.npos) end = output.size();
    lines.push_back(trimmed(output.substr(start, end - start)));
    if (lines.size() > LOCALE_LINES)
      return std::unexpected("the phone's locale properties came with more lines than asked for");
    start = end + 1;
  }
  if (lines.size() != LOCALE_LINES) return std::unexpected("the phone did not print its locale properties");
  for (auto v : lines)
    if (!is_property_value(v)) return std::unexpected("the phone printed something else than its locale properties");
  const std::string_view locale = lines[0], language = lines[1], country = lines[2], variant = lines[3];
  const std::string_view product = lines[4], product_language = lines[5], product_region = lines[6];
  if (!locale.empty()) return std::string(locale);
  if (!language.empty()) {
    std::string out(language);
    if (!country.empty()) out += "-" + std::string(country);
    if (!variant.empty()) out += "-" + std::string(variant);
    return out;
  }
  if (!product.empty()) return std::string(product);
  return std::string(product_language.empty() ? "en" : product_language) + "-" +
         std::string(product_region.empty() ? "US" : product_region);
}

std::optional<std::size_t> choose_language_split(std::span<const std::string> paths, std::string_view locale) {
  const apk::Locale want = apk::parse_locale(locale);
  if (want.language.empty()) return std::nullopt;
  std::optional<std::size_t> best;
  int best_score = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string_view name = paths[i];
    if (auto slash = name.rfind('/'); slash != name.npos) name.remove_prefix(slash + 1);
    if (!name.starts_with(SPLIT_PREFIX) || !name.ends_with(APK_SUFFIX)) continue;
    name.remove_prefix(SPLIT_PREFIX.size());
    name.remove_suffix(APK_SUFFIX.size());
    // An ABI or density ("arm64_v8a", "xxhdpi") parses as no language.
    const apk::Locale have = apk::parse_locale(name);
    if (have.language.empty() || have.language != want.language) continue;
    if (!have.script.empty() && have.script != want.script) continue;
    const int score = have.region == want.region ? 3 : have.region.empty() ? 2 : 1;
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

}  // namespace voxtrel::android
