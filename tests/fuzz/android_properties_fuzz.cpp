// The output of the property queries: market name, model and release that name a ready phone,
// and the locale properties that choose the language of its apps' names.
#include "android/android.hpp"
#include "android/locale.hpp"
#include "android/text.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string output = text::decode_utf8_lossy(std::string(fuzz::bytes_of(data, size)));
  auto device = describe_output("adb:s:emulator-5554", output);
  FUZZ_CHECK(!device.name.empty());
  FUZZ_CHECK(device.os.starts_with("Android"));
  FUZZ_CHECK(device.name.find('\n') == std::string::npos && device.os.find('\n') == std::string::npos);
  FUZZ_CHECK(!device.note.has_value());
  std::string json = voxtrel::dump(phones::to_json(device));
  FUZZ_CHECK(!voxtrel::Json::parse(json, nullptr, false).is_discarded());
  if (auto locale = phone_locale(output)) {
    FUZZ_CHECK(!locale->empty() && locale->find_first_of(" \r\n") == std::string::npos);
  }
  return 0;
}
