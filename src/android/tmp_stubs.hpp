#pragma once
// TEMPORARY until the split/locale branch merges.
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "android/apk/resources.hpp"
namespace voxtrel::android {
inline constexpr std::string_view LOCALE_COMMAND = "getprop persist.sys.locale";
inline std::string phone_locale(std::string_view out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.remove_suffix(1);
  return std::string(out);
}
}
namespace voxtrel::android::apk {
inline std::optional<std::string> choose_language_split(const std::vector<std::string>&, std::string_view) { return std::nullopt; }
inline Result<void> add_split(ResourceTable&, ResourceTable) { return {}; }
}
