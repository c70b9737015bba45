// One usbmuxd reply: the 16-byte header and its property list, read as the device list, the
// result of a connect and the pair record reply.
#include "ios.hpp"
#include "ios/mux_protocol.hpp"

using namespace voxtrel;
using namespace voxtrel::ios;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::bytes_of(data, size);
  if (bytes.size() < MUX_HEADER_SIZE) return 0;
  auto length = mux_payload_length(std::span<const char, MUX_HEADER_SIZE>(bytes.data(), MUX_HEADER_SIZE));
  if (!length) {
    fuzz::check_error(length.error());
    return 0;
  }
  FUZZ_CHECK(*length <= MAX_MUX_PAYLOAD);
  std::string_view payload = bytes.substr(MUX_HEADER_SIZE);
  if (payload.size() < *length) return 0;  // the reader waits for the rest, or its deadline
  payload = payload.substr(0, *length);
  // The header of the same payload written by the program announces the same length.
  std::string framed = mux_frame(0, payload);
  FUZZ_CHECK(mux_payload_length(std::span<const char, MUX_HEADER_SIZE>(framed.data(), MUX_HEADER_SIZE)) == length);

  auto reply = plist::parse_dict(payload);
  if (!reply) {
    fuzz::check_error(reply.error());
    return 0;
  }
  fuzz::check_extent(reply->get());
  if (auto devices = parse_device_list(reply->get())) {
    for (const auto& device : *devices) {
      if (device.type == ConnectionType::usb) FUZZ_CHECK(device.detail.empty());
      if (device.type == ConnectionType::network) FUZZ_CHECK(!device.detail.empty());
    }
  } else {
    fuzz::check_error(devices.error());
  }
  if (auto connected = connect_result(reply->get()); !connected) fuzz::check_error(connected.error());
  if (auto record = pair_record_data(reply->get()); !record) fuzz::check_error(record.error());
  return 0;
}
