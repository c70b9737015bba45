// Opening store pages in the user's default browser.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace voxtrel::store_links {

// Whether `url` is one of the few store page addresses the page may open: an allow-list
// compared byte for byte, then a narrow character set.
bool is_store_link(std::string_view url);

// Opens an admitted address in the default browser without waiting for it. Fails with
// "Not a store link", or with the operating system's text when the opener cannot start.
Result<void> open_store(const std::string& url);

}  // namespace voxtrel::store_links
