// Small real PNG images, one look per app, for the home-screen service's icons.
#pragma once
#include <string>
#include <string_view>

namespace voxtrel::sim::ios {

// A 60x60 RGB image whose colours follow from `seed`, with `seed` as its "Title" text: the same
// text gives the same bytes.
std::string icon_png(std::string_view seed);

}  // namespace voxtrel::sim::ios
