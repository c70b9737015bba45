// The application's fixed identity.
#pragma once

#include <string_view>

namespace voxtrel::identity {

inline constexpr std::string_view PRODUCT_NAME = "Voxtrel";
inline constexpr std::string_view VERSION = "1.0.0";
inline constexpr std::string_view APP_ID = "co.bimo.voxtrel";  // names the application's folders

}  // namespace voxtrel::identity
