// What the list shows of an Android app, from its manifest and resource table: the label in the
// user's language, the version name, and the icon files to try, best first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/apk/chunk.hpp"
#include "android/apk/resources.hpp"

namespace voxtrel::android::apk {

inline constexpr std::string_view MANIFEST_ENTRY = "AndroidManifest.xml";
inline constexpr std::string_view RESOURCES_ENTRY = "resources.arsc";
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 8 << 20;
inline constexpr std::uint64_t MAX_RESOURCES_BYTES = 64 << 20;

// Icon files tried for one app, best first: each is fetched from the phone in a round of its
// own. An app's icon is an adaptive one and a bitmap in each of the five usual density buckets
// (mdpi to xxxhdpi); the first that draws is taken, so more than that is never needed.
inline constexpr std::size_t MAX_ICON_CANDIDATES = 6;

// The row shows icons 40 px wide on a 2x screen; launcher icons are 48 dp.
inline constexpr int ROW_ICON_PIXELS = 80;
inline constexpr int LAUNCHER_ICON_DP = 48;

// An attribute of the manifest: its typed value, and its text when it is a plain string.
struct Attr {
  Value value;
  std::string text;
};

struct Manifest {
  std::string package;
  std::optional<Attr> version_name;
  std::optional<Attr> label, icon, theme;                          // the application's
  std::optional<Attr> launcher_label, launcher_icon, launcher_theme;  // the main launcher activity's
};

Result<Manifest> read_manifest(Bytes bytes);

struct IconFile {
  std::string path;
  std::uint16_t density = 0;  // as its configuration says: 0, dpi, DENSITY_ANY or DENSITY_NONE
  bool operator==(const IconFile&) const = default;
};

struct Description {
  std::string package;
  std::string label;    // "" when the app names none this reader can find
  std::string version;  // "" likewise
  // Drawing any density (adaptive or vector) first, then bitmaps from the density that suits the
  // row; try them in order until one renders.
  std::vector<IconFile> icons;
  Target target;  // what further lookups for this app (icon layers, colours) should use
};

// `resources` may be null (an APK without a table: only plain strings then). Lookups spend from
// `budget` (the package's; none: a budget for this call alone), which the description's target
// keeps for the lookups after it. Once it is over, what was not found yet stays empty.
Description describe(const Manifest& manifest, const ResourceTable* resources, std::string_view locale,
                     Budget* budget = nullptr);

// The text a manifest attribute comes to for a target: plain, or looked up.
Result<std::string> attr_text(const Attr& attr, const ResourceTable* resources, const Target& target);
// The icon's attribute: the application's, else the launcher activity's.
const std::optional<Attr>& icon_attr(const Manifest& manifest);

}  // namespace voxtrel::android::apk
