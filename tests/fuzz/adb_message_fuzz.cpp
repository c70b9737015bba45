// One ADB message as a phone sends it on the direct route: the 24-byte header with its checks,
// then the payload with its length and byte sum.
#include <cstring>

#include "android/usb/message.hpp"
#include "fuzz.hpp"

using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = voxtrel::fuzz::bytes_of(data, size);
  if (bytes.size() < HEADER_SIZE) return 0;
  std::span<const char, HEADER_SIZE> head(bytes.data(), HEADER_SIZE);
  std::uint32_t command = 0;
  std::memcpy(&command, bytes.data(), sizeof command);
  std::string name = command_name(command);
  FUZZ_CHECK(name.size() == 4 || name.size() == 10);

  auto header = decode_header(head);
  if (!header) {
    FUZZ_CHECK_TEXT(voxtrel::fuzz::one_line(header.error()), header.error());
    return 0;
  }
  FUZZ_CHECK(header->data_length <= MAX_PAYLOAD);
  FUZZ_CHECK(header->magic == (header->command ^ 0xFFFFFFFFu));
  FUZZ_CHECK(name.size() == 4);

  std::string_view payload = bytes.substr(HEADER_SIZE, header->data_length);
  auto checked = check_payload(*header, payload);
  if (!checked) {
    FUZZ_CHECK_TEXT(voxtrel::fuzz::one_line(checked.error()), checked.error());
    return 0;
  }
  // A message that passes every check encodes back to the same header.
  Message message{header->command, header->arg0, header->arg1, std::string(payload)};
  FUZZ_CHECK(encode_header(message) == bytes.substr(0, HEADER_SIZE));
  return 0;
}
