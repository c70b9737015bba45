// The framework's public colours (@android:color/...). An APK's own table holds none of them, so
// a drawable that names one is looked up here.
#pragma once

#include <cstdint>
#include <optional>

namespace voxtrel::android::apk {

// Resources of the framework's package have ids 0x01xxxxxx.
inline constexpr std::uint32_t FRAMEWORK_PACKAGE = 0x01;

// The ARGB value of a public framework colour by its id (0x0106xxxx), else nullopt.
std::optional<std::uint32_t> framework_colour(std::uint32_t id);

}  // namespace voxtrel::android::apk
