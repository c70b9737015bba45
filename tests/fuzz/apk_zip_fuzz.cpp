// The input is a whole file read as an APK: the end record from its tail, the directory, then
// the first entries by their ranges.
#include <cstddef>
#include <cstdint>

#include "android/apk/zip.hpp"

using namespace voxtrel;
using namespace voxtrel::android::apk;

namespace {
constexpr std::size_t ENTRIES_TRIED = 16;
constexpr std::uint64_t ENTRY_CAP = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes file(data, size);
  std::size_t tail_length = std::min(size, TAIL_BYTES);
  Bytes tail = file.last(tail_length);
  auto at = locate_directory(tail, size);
  if (!at) return 0;
  auto directory = slice(file, 0, directory_range(*at));
  if (!directory) return 0;
  auto entries = read_directory(*directory, *at);
  if (!entries) return 0;
  for (std::size_t i = 0; i < entries->size() && i < ENTRIES_TRIED; ++i) {
    const Entry& e = (*entries)[i];
    auto range = entry_range(e, ENTRY_CAP);
    if (!range || range->offset > size) continue;
    Bytes bytes = file.subspan(range->offset, std::min<std::uint64_t>(range->length, size - range->offset));
    auto content = entry_data(bytes, e, ENTRY_CAP);
    if (!content) {
      auto exact = exact_entry_range(bytes, e);
      if (exact && exact->offset <= size)
        (void)entry_data(file.subspan(exact->offset, std::min<std::uint64_t>(exact->length, size - exact->offset)), e, ENTRY_CAP);
    }
  }
  return 0;
}
