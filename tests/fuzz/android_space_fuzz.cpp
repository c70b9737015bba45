// What a phone prints around clearing caches and archiving: the free-space line, the package
// manager's dump of one package, component lists and the archive answer.
#include "android/archive.hpp"
#include "android/free_space.hpp"
#include "android/packages.hpp"
#include "android/text.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string output = text::decode_utf8_lossy(std::string(fuzz::bytes_of(data, size)));
  if (auto free = parse_data_free(output)) {
    // Whole KiB as the phone printed them, never a size that wrapped around.
    FUZZ_CHECK(free->free_bytes % 1024 == 0 && free->total_bytes % 1024 == 0);
    FUZZ_CHECK(trim_caches_command(*free).starts_with("pm trim-caches "));
  }
  auto failure = trim_caches_failure(output);
  FUZZ_CHECK(!failure || failure->find('\n') == std::string::npos);
  const auto facts = parse_package_facts(output, "com.fernway.notes");
  // Whatever the dump says, only a plain package name comes out as the installer.
  FUZZ_CHECK(facts.installer.empty() || is_valid_package_name(facts.installer));
  FUZZ_CHECK(facts.found || (facts.installer.empty() && !facts.system));
  for (const auto& p : component_packages(output)) FUZZ_CHECK(is_valid_package_name(p));
  auto archived = read_archive(output);
  FUZZ_CHECK(archived || (!archived.error().empty() && archived.error().find('\n') == std::string::npos));
  return 0;
}
