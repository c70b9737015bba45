// An icon file of an APK as a data URL the page can show: bitmaps as they are, every other
// drawable (vectors, shapes, layer lists, state lists...) as SVG, adaptive icons composed as one
// SVG cut to a rounded square.
//
// Icons may refer to further files (an adaptive icon's layers, an inset's drawable, a gradient):
// call `render_icon` with the files fetched so far; when it lists `needs`, fetch those, add them
// and call again. Each round goes one level deeper, so a few rounds reach every file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "android/apk/chunk.hpp"
#include "android/apk/describe.hpp"
#include "android/apk/resources.hpp"
#include "android/apk/vector.hpp"

namespace voxtrel::android::apk {

// The size of one icon file fetched (MAX_ICON_FILES, MAX_DRAWABLE_DEPTH: vector.hpp).
inline constexpr std::uint64_t MAX_ICON_FILE_BYTES = 1 << 20;
// The rounded square an adaptive icon is cut to: its corner radius in the 72 dp that show.
inline constexpr double ADAPTIVE_CORNER_DP = 16;

struct IconStep {
  std::string data_url;            // the icon, once nothing is missing
  std::vector<std::string> needs;  // files to fetch and add before calling again
};

// Draws the icon file. A part that cannot be drawn (a path, a layer) is left out; an error
// means nothing of it draws, and the next icon file should be tried. Lookups spend from the
// target's budget (none: a budget for this call alone); one that runs out fails the icon.
Result<IconStep> render_icon(std::string_view path, const Files& files, const ResourceTable& table, const Target& target);

// "image/png", "image/webp" or "image/jpeg" from a bitmap's first bytes, else "".
std::string_view bitmap_type(Bytes bytes);

// Whether the launcher shows its default icon for the app: it names no icon, or one its own
// table does not hold (the framework's @android:drawable/sym_def_app_icon, a reference into
// package 0x01, is the common case). The phone then falls back to the default icon (AOSP
// core/java/android/app/ApplicationPackageManager.java, loadUnbadgedItemIcon: a null drawable
// gives itemInfo.loadDefaultIcon).
bool shows_default_icon(const Description& description);
// Our own plain icon for those apps, as a data URL: a neutral rounded square with a generic
// glyph (four tiles), the same shape as adaptive icons are cut to.
const std::string& default_icon();

}  // namespace voxtrel::android::apk
