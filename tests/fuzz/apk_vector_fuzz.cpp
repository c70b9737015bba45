// The input is an icon file (a vector, an adaptive icon, an inset...) drawn as SVG; and, as
// text, path data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "android/apk/icon.hpp"
#include "android/apk/vector.hpp"

using namespace voxtrel;
using namespace voxtrel::android::apk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ResourceTable empty;
  Files files;
  files["icon.xml"].assign(data, data + size);
  // Every file it asks for is the same bytes again: nesting and loops are reached too.
  for (int round = 0; round < MAX_DRAWABLE_DEPTH + 1; ++round) {
    auto step = render_icon("icon.xml", files, empty, {});
    if (!step || step->needs.empty()) break;
    for (const auto& need : step->needs) files[need].assign(data, data + size);
  }
  std::size_t budget = MAX_PATH_SEGMENTS;
  (void)svg_path(std::string_view(reinterpret_cast<const char*>(data), size), budget);
  return 0;
}
