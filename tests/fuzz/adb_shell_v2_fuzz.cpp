// A shell protocol version 2 packet stream from the ADB server, read as it arrives: the result
// must not depend on how the stream was cut into reads, and must match a plain reading of the
// packets.
#include "android/server/protocol.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

namespace {

// The packets read straight from the whole stream: kind, 32-bit little-endian length, payload.
struct Model {
  bool ok = true;
  std::string output;
};
Model model(std::string_view bytes) {
  Model m;
  while (bytes.size() >= 5) {
    auto kind = static_cast<unsigned char>(bytes[0]);
    std::uint32_t length = 0;
    for (int i = 4; i >= 1; --i) length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    if ((kind == 3 && length > 1) || kind < 1 || kind > 3) {
      m.ok = false;
      return m;
    }
    std::string_view payload = bytes.substr(5, length);
    if (kind != 3) m.output += payload;
    bytes.remove_prefix(5 + payload.size());
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::bytes_of(data, size);
  ShellV2Reader whole;
  auto fed = whole.feed(bytes);

  ShellV2Reader bytewise;
  voxtrel::Result<void> fed_bytewise;
  for (std::size_t i = 0; i < bytes.size() && fed_bytewise; ++i) fed_bytewise = bytewise.feed(bytes.substr(i, 1));

  FUZZ_CHECK(fed.has_value() == fed_bytewise.has_value());
  if (!fed) {
    FUZZ_CHECK(fed.error() == fed_bytewise.error());
    FUZZ_CHECK_TEXT(fuzz::one_line(fed.error()), fed.error());
  }
  FUZZ_CHECK(whole.output() == bytewise.output());
  FUZZ_CHECK(whole.output_size() <= bytes.size());

  Model expected = model(bytes);
  FUZZ_CHECK(expected.ok == fed.has_value());
  if (expected.ok) FUZZ_CHECK(whole.output() == expected.output);
  return 0;
}
