// The input is a resource table: read, then every entry of the first types looked up, resolved
// through references and themes, and an app described from it. The same table is then added to
// itself as a language split and the lookups run again, through both tables' string pools.
#include <cstddef>
#include <cstdint>

#include "android/apk/describe.hpp"
#include "android/apk/resources.hpp"

using namespace voxtrel;
using namespace voxtrel::android::apk;

namespace {
// Enough to reach every kind of entry without spending the run on one large input.
constexpr std::size_t PACKAGES_TRIED = 4;
constexpr std::size_t TYPES_TRIED = 32;
constexpr std::uint32_t ENTRIES_TRIED = 16;
}  // namespace

namespace {

void look_up(const ResourceTable* table) {
  const Target targets[] = {{}, {parse_locale("de_AT"), 320, 0}, {parse_locale("zh_TW"), DENSITY_ANY, 0}};
  std::uint32_t first_style = 0;
  for (std::size_t p = 0; p < table->packages.size() && p < PACKAGES_TRIED; ++p)
    for (std::size_t type = 0; type < table->packages[p].types.size() && type < TYPES_TRIED; ++type)
      for (std::uint32_t entry = 0; entry < ENTRIES_TRIED; ++entry) {
        std::uint32_t id = table->packages[p].id << 24 | static_cast<std::uint32_t>(type + 1) << 16 | entry;
        for (const auto& e : entries(*table, id))
          if (e.complex && first_style == 0) first_style = id;
        for (const auto& target : targets) {
          Target themed = target;
          themed.theme = first_style;
          if (auto v = resolve(*table, {value_type::REFERENCE, id}, themed)) (void)string_of(*table, *v);
          (void)resolve(*table, {value_type::ATTRIBUTE, id}, themed);
        }
      }
  // An app whose label, version and icon are the table's first resources.
  Manifest m;
  for (std::size_t p = 0; p < table->packages.size() && p < PACKAGES_TRIED; ++p) {
    std::uint32_t base = table->packages[p].id << 24 | 1 << 16;
    m.label = Attr{{value_type::REFERENCE, base}, {}};
    m.version_name = Attr{{value_type::REFERENCE, base + 1}, {}};
    m.icon = Attr{{value_type::REFERENCE, base | 1 << 16}, {}};
    m.theme = Attr{{value_type::REFERENCE, first_style}, {}};
    (void)describe(m, &*table, "sr_RS@latin");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = read_resources(std::vector<std::uint8_t>(data, data + size));
  if (!table) return 0;
  look_up(&*table);
  auto split = read_resources(std::vector<std::uint8_t>(data, data + size));
  if (split && add_split(*table, std::move(*split))) look_up(&*table);
  return 0;
}
