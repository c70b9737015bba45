// The output of `stat -c '%s %n' PATH...`: one "SIZE PATH" line per package file.
#include "android/packages.hpp"
#include "android/text.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string output = text::decode_utf8_lossy(std::string(fuzz::bytes_of(data, size)));
  auto sizes = parse_file_sizes(output);
  std::size_t lines = text::lines(output).size();
  FUZZ_CHECK(sizes.size() <= lines);
  for (const auto& [path, bytes] : sizes) {
    FUZZ_CHECK(path.find('\n') == std::string::npos);
    FUZZ_CHECK(output.find(path) != std::string::npos);
  }
  // The sizes found are the ones applied to packages missing from the disk statistics: a package
  // file's own, and for a base.apk the splits beside it added without wrapping round; their data
  // is not known.
  std::vector<PackageEntry> entries;
  for (const auto& [path, bytes] : sizes) entries.push_back({path, "p"});
  auto apps = make_apps(entries, {}, sizes);
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const std::string& path = entries[i].path;
    if (path.ends_with("/base.apk")) FUZZ_CHECK(apps[i].app_bytes >= sizes.at(path));
    else FUZZ_CHECK(apps[i].app_bytes == sizes.at(path));
    FUZZ_CHECK(!apps[i].data_bytes);
  }
  return 0;
}
