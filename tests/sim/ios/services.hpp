// The phone's ports: lockdown on 62078, and the services StartService opens.
#pragma once
#include "sim/ios/context.hpp"
#include "sim/ios/phone.hpp"
#include "sim/ios/stream.hpp"

#include <string_view>

namespace voxtrel::sim::ios {

inline constexpr std::string_view installation_proxy_name = "com.apple.mobile.installation_proxy";
inline constexpr std::string_view springboard_name = "com.apple.springboardservices";

void serve_lockdown(Phone& phone, Stream& stream, Context& context);
void serve_installation_proxy(Phone& phone, Stream& stream, Context& context);
void serve_springboard(Phone& phone, Stream& stream, Context& context);

}  // namespace voxtrel::sim::ios
