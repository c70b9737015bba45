// One lockdown reply: the 4-byte length, the property list with the phone's error mapping, and
// the fields read from GetValue, StartSession and StartService answers.
#include "ios.hpp"
#include "ios/lockdown_protocol.hpp"

using namespace voxtrel;
using namespace voxtrel::ios;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::bytes_of(data, size);
  if (bytes.size() < FRAME_HEADER_SIZE) return 0;
  auto length = frame_length(std::span<const char, FRAME_HEADER_SIZE>(bytes.data(), FRAME_HEADER_SIZE));
  if (!length) {
    fuzz::check_error(length.error());
    return 0;
  }
  FUZZ_CHECK(*length <= MAX_FRAME);
  std::string_view message = bytes.substr(FRAME_HEADER_SIZE);
  if (message.size() < *length) return 0;  // the reader waits for the rest, or its deadline
  message = message.substr(0, *length);
  FUZZ_CHECK(frame(message).substr(0, FRAME_HEADER_SIZE) == bytes.substr(0, FRAME_HEADER_SIZE));

  auto reply = read_reply(message);
  if (!reply) {
    fuzz::check_error(reply.error());
    return 0;
  }
  fuzz::check_extent(reply->get());
  if (auto value = reply_value(reply->get())) fuzz::check_extent(value->get());
  else fuzz::check_error(value.error());
  if (auto started = session_started(reply->get()); !started) fuzz::check_error(started.error());
  if (auto port = service_port(reply->get()); !port) fuzz::check_error(port.error());
  return 0;
}
