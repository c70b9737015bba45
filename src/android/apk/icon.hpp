// An icon file of an APK as a data URL the page can show: bitmaps as they are, vector drawables
// as SVG, adaptive icons composed as one SVG cut to a rounded square.
//
// Icons may refer to further files (an adaptive icon's layers, an inset's drawable): call
// `render_icon` with the files fetched so far; when it lists `needs`, fetch those, add them and
// call again. Each round goes one level deeper, so a few rounds reach every file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "android/apk/chunk.hpp"
#include "android/apk/resources.hpp"

namespace voxtrel::android::apk {

// The size of one icon file fetched, and how many files one icon may pull in.
inline constexpr std::uint64_t MAX_ICON_FILE_BYTES = 1 << 20;
inline constexpr std::size_t MAX_ICON_FILES = 8;
// Drawables inside drawables (an adaptive icon's inset of a vector is three).
inline constexpr int MAX_DRAWABLE_DEPTH = 4;
// The rounded square an adaptive icon is cut to: its corner radius in the 72 dp that show.
inline constexpr double ADAPTIVE_CORNER_DP = 16;

using Files = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

struct IconStep {
  std::string data_url;            // the icon, once nothing is missing
  std::vector<std::string> needs;  // files to fetch and add before calling again
};

Result<IconStep> render_icon(std::string_view path, const Files& files, const ResourceTable& table, const Target& target);

// "image/png", "image/webp" or "image/jpeg" from a bitmap's first bytes, else "".
std::string_view bitmap_type(Bytes bytes);

}  // namespace voxtrel::android::apk
