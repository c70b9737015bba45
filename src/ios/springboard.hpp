// The home-screen service's client: one icon's PNG a request.
#pragma once

#include <chrono>
#include <string>

#include "ios/lockdown.hpp"

namespace voxtrel::ios {

inline const std::string SPRINGBOARD_SERVICES = "com.apple.springboardservices";

// "getIconPNGData" for one app.
plist::Node icon_request(const std::string& bundle_id);

// The "pngData" bytes of an icon reply (possibly none).
std::expected<std::string, AccessError> icon_png(plist_t reply);

// The icon's PNG bytes (possibly none) from one request and its reply.
Access<std::string> fetch_icon(PhoneConnection& service, const std::string& bundle_id,
                               std::chrono::milliseconds reply_limit);

}  // namespace voxtrel::ios
