// The output of "dumpsys diskstats": the package names and the parallel lists of sizes.
#include <algorithm>

#include "android/packages.hpp"
#include "android/text.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string output = text::decode_utf8_lossy(std::string(fuzz::bytes_of(data, size)));
  auto names = sizes::list(output, "Package Names:");
  auto app = sizes::list(output, "App Sizes:");
  auto app_data = sizes::list(output, "App Data Sizes:");
  const bool data_apart = output.starts_with("App Data Sizes:") || output.find("\nApp Data Sizes:") != std::string::npos;
  auto table = sizes::table(output);
  FUZZ_CHECK(table.size() <= names.size());
  auto at = [](const std::vector<std::string>& items, std::size_t i) {
    return i < items.size() ? text::read_decimal(items[i]) : 0;
  };
  // The last entry of a name is the one kept, with the phone's own sizes; without a data list the
  // data is not known.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::find(names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end(), names[i]) != names.end()) continue;
    const Sizes& sized = table.at(names[i]);
    FUZZ_CHECK(sized.app == at(app, i));
    FUZZ_CHECK(data_apart ? sized.data == at(app_data, i) : !sized.data);
  }
  return 0;
}
