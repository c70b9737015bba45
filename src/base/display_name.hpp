// Names that phones give their apps, made safe to show beside other text: on the page, in the
// history and at a terminal. A name is the app maker's to choose, so it may carry anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxtrel {

// Longer names are cut: no list row or history entry shows more.
inline constexpr std::size_t MAX_NAME_CHARS = 200;

// The name without control characters (C0, DEL, C1; tab, line and paragraph breaks become a
// space) and without the bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069) that would hide or reverse the text beside it, cut to MAX_NAME_CHARS
// characters on a character boundary. Invalid UTF-8 becomes U+FFFD.
std::string clean_display_name(std::string_view utf8);

}  // namespace voxtrel
