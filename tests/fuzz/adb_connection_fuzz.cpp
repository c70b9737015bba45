// The direct route's conversation with a phone, the phone's side made of the input: the
// handshake (CNXN, AUTH with our signature and public key, or STLS), then two shell commands side
// by side and one more alone.
// Everything the program sends back must be well-formed messages.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "android/usb/connection.hpp"
#include "android/usb/key.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

namespace {

// Hands out the input as the phone's transfers; checks every transfer the program makes.
class ScriptedPhone final : public AdbTransport {
 public:
  explicit ScriptedPhone(std::string_view script) : script_(script) {}

  voxtrel::Result<void> write(std::string_view bytes, std::chrono::milliseconds) override {
    if (bytes.empty()) return {};  // the zero-length packet after a whole number of packets
    if (tls_) return {};          // inside TLS the bytes are no longer ADB messages
    if (!payload_due_) {
      FUZZ_CHECK(bytes.size() == HEADER_SIZE);
      auto header = decode_header(std::span<const char, HEADER_SIZE>(bytes.data(), HEADER_SIZE));
      FUZZ_CHECK_TEXT(header.has_value(), header.error());
      if (header->command == STLS) tls_ = true;
      if (header->data_length > 0) {
        header_ = *header;
        payload_due_ = true;
      }
      return {};
    }
    FUZZ_CHECK(check_payload(header_, bytes).has_value());
    payload_due_ = false;
    return {};
  }

  voxtrel::Result<std::size_t> read(std::span<char> into, std::chrono::milliseconds) override {
    if (script_.empty()) return std::unexpected(std::string("USB Error: No such device (it may have been disconnected)"));
    std::size_t n = std::min(into.size(), script_.size());
    std::copy_n(script_.data(), n, into.data());
    script_.remove_prefix(n);
    return n;
  }

  std::size_t max_packet_size() const override { return 512; }

 private:
  std::string_view script_;
  Header header_;
  bool payload_due_ = false;
  bool tls_ = false;
};

const Key& program_key() {
  static const Key key = [] {
    auto made = generate_key();
    if (!made) voxtrel::fuzz::fail("generate_key", __FILE__, __LINE__, made.error());
    return std::move(*made);
  }();
  return key;
}

}  // namespace

// The key is made before the first input: an RSA key takes seconds under the sanitizers on a
// busy machine, and would count as the first input's time (a false hang).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  program_key();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto connection = adb_handshake(std::make_unique<ScriptedPhone>(voxtrel::fuzz::bytes_of(data, size)), program_key());
  if (!connection) {
    FUZZ_CHECK_TEXT(voxtrel::fuzz::one_line(connection.error().text), connection.error().text);
    return 0;
  }
  FUZZ_CHECK(connection->max_payload <= MAX_PAYLOAD);
  FUZZ_CHECK(adb_max_command_bytes(*connection) < connection->max_payload || connection->max_payload == 0);
  // Two streams side by side, then one alone on what is left.
  const std::vector<std::string> together{"pm list packages -3 -f", "dumpsys diskstats"};
  std::size_t printed = 0;
  for (const auto& output : adb_shell_all(*connection, together, CommandTimes{connection->limits.quiet})) {
    if (output) printed += output->size();
    else FUZZ_CHECK_TEXT(voxtrel::fuzz::one_line(output.error()), output.error());
  }
  FUZZ_CHECK(printed <= size);
  auto alone = adb_shell(*connection, "stat -c '%s %n' /data/app/a.apk");
  if (alone) FUZZ_CHECK(alone->size() <= size);
  else FUZZ_CHECK_TEXT(voxtrel::fuzz::one_line(alone.error()), alone.error());
  return 0;
}
