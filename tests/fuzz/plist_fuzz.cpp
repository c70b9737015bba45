// Property lists from an iPhone or usbmuxd, XML or binary: the shape check in front of libplist,
// libplist's parsing, and every typed lookup the program makes on a reply.
#include "ios.hpp"

using namespace voxtrel;
using namespace voxtrel::ios;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::bytes_of(data, size);
  auto shape = plist::check_shape(bytes);
  auto dict = plist::parse_dict(bytes);
  if (!shape) FUZZ_CHECK(!dict && dict.error() == shape.error());
  if (!dict) {
    fuzz::check_error(dict.error());
    return 0;
  }
  plist_t root = dict->get();
  fuzz::check_extent(root);

  // Every lookup the program makes, by the keys it reads.
  for (const char* key : {"Error", "ErrorString", "DetailedError", "ErrorDescription", "Value", "Port", "EnableSessionSSL",
                          "EnableServiceSSL", "Status", "CurrentList", "pngData", "PairRecordData", "Number", "DeviceList",
                          "HostID", "StaticDiskUsage", "CFBundleIdentifier"}) {
    auto text = plist::string_at(root, key);
    auto bytes_value = plist::data_at(root, key);
    auto number = plist::uint_at(root, key);
    auto count = plist::count_at(root, key);
    auto flag = plist::bool_at(root, key);
    FUZZ_CHECK(text.has_value() + bytes_value.has_value() + number.has_value() + flag.has_value() <= 1);
    FUZZ_CHECK(!count || count == number);
  }

  if (auto reported = plist::error_of(root)) fuzz::check_error(map_device_error(*reported));
  return 0;
}
