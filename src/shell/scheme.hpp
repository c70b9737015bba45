// Serving the embedded page under the program's own URI scheme, with its security policy.
#pragma once

#include <string>
#include <string_view>

#include <webkit/webkit.h>

namespace voxtrel::shell {

inline constexpr std::string_view SCHEME = "voxtrel";
inline constexpr std::string_view PAGE_ORIGIN = "voxtrel://localhost";
inline constexpr std::string_view START_PAGE = "voxtrel://localhost/index.html";
// The History asks this service for a deleted iPhone app's store page.
inline constexpr std::string_view LOOKUP_ORIGIN = "https://itunes.apple.com";

// The content security policy sent with every response of the page's origin.
std::string content_security_policy();

// Whether `uri` belongs to the embedded page (the only thing the web view may show).
bool is_page_uri(std::string_view uri);

// Registers the scheme on `context`; paths not embedded get a plain not-found answer.
void register_page_scheme(WebKitWebContext* context);

}  // namespace voxtrel::shell
