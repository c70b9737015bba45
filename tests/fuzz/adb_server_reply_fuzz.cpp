// What the ADB server answers: the status word, the four hexadecimal digits of a length, the
// device list of "host:devices" and the feature list of "host:features".
#include <algorithm>

#include "android/server/protocol.hpp"
#include "fuzz.hpp"

using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = voxtrel::fuzz::bytes_of(data, size);

  if (bytes.size() >= 4) {
    std::string_view four = bytes.substr(0, 4);
    auto status = read_status(four);
    FUZZ_CHECK((status == ServerStatus::okay) == (four == "OKAY"));
    FUZZ_CHECK((status == ServerStatus::fail) == (four == "FAIL"));
    // A framed reply: the length, then that many bytes (a reader waits for all of them).
    if (auto length = read_hex_length(four)) {
      FUZZ_CHECK(*length <= MAX_REQUEST_BYTES);
      std::string_view framed = bytes.substr(4);
      if (framed.size() >= *length) {
        auto again = frame_request(framed.substr(0, *length));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(read_hex_length(std::string_view(*again).substr(0, 4)) == length);
      }
    }
  }

  auto devices = parse_device_list(bytes);
  if (devices) {
    for (const auto& device : *devices) {
      FUZZ_CHECK(!device.serial.empty());
      FUZZ_CHECK(device.serial.find_first_of(" \t\r\n") == std::string::npos);
      FUZZ_CHECK(bytes.find(device.serial) != std::string_view::npos);
    }
  } else {
    FUZZ_CHECK_TEXT(voxtrel::fuzz::one_line(devices.error()), devices.error());
  }

  // The same answer as splitting at every comma and comparing each piece.
  bool listed = false;
  for (std::size_t start = 0;;) {
    std::size_t comma = bytes.find(',', start);
    listed = listed || bytes.substr(start, comma == std::string_view::npos ? bytes.npos : comma - start) == "shell_v2";
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  FUZZ_CHECK(has_shell_v2(bytes) == listed);

  auto framed = frame_request(bytes);
  FUZZ_CHECK(framed.has_value() == (bytes.size() <= MAX_REQUEST_BYTES));
  if (framed) {
    FUZZ_CHECK(framed->size() == bytes.size() + 4);
    FUZZ_CHECK(read_hex_length(std::string_view(*framed).substr(0, 4)) == bytes.size());
    FUZZ_CHECK(std::string_view(*framed).substr(4) == bytes);
  }
  return 0;
}
