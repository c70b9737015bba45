#include "android/usb/connection.hpp"

#include <algorithm>
#include <array>

#include "android/usb/tls.hpp"

namespace voxtrel::android {

namespace {

using std::chrono::milliseconds;

// No listing or uninstall prints anywhere near this; a phone that does is misbehaving.
constexpr std::size_t MAX_OUTPUT = std::size_t{64} << 20;
constexpr std::string_view SHELL = "shell:";

phones::Result<void> read_exact(AdbTransport& transport, std::span<char> into, milliseconds first, milliseconds piece) {
  bool started = false;
  while (!into.empty()) {
    auto n = transport.read(into, started ? piece : first);
    if (!n) return std::unexpected(n.error());
    into = into.subspan(std::min(*n, into.size()));
    started = true;
  }
  return {};
}

std::string wrong_response(std::uint32_t command, std::string_view expected) {
  return "wrong response: received " + command_name(command) + ", expected " + std::string(expected);
}

phones::Result<AdbConnection> connected(std::unique_ptr<AdbTransport> transport, AdbLimits limits,
                                        const Message& cnxn) {
  AdbConnection connection{std::move(transport), limits};
  connection.max_payload = std::min<std::size_t>(cnxn.arg1, MAX_PAYLOAD);
  return connection;
}

}  // namespace

phones::Result<void> write_message(AdbTransport& transport, const Message& message, milliseconds limit) {
  // Header and payload go as two transfers; one that fills whole packets is ended by an empty one.
  auto send = [&](std::string_view bytes) -> phones::Result<void> {
    if (auto w = transport.write(bytes, limit); !w) return w;
    std::size_t packet = transport.max_packet_size();
    if (packet > 0 && bytes.size() % packet == 0) return transport.write({}, limit);
    return {};
  };
  if (auto w = send(encode_header(message)); !w) return w;
  if (!message.payload.empty()) return send(message.payload);
  return {};
}

phones::Result<Message> read_message(AdbTransport& transport, milliseconds first, milliseconds piece) {
  std::array<char, HEADER_SIZE> bytes{};
  if (auto r = read_exact(transport, bytes, first, piece); !r) return std::unexpected(r.error());
  auto header = decode_header(bytes);
  if (!header) return std::unexpected(header.error());
  // decode_header has capped the length at MAX_PAYLOAD.
  std::string payload(header->data_length, '\0');
  if (auto r = read_exact(transport, payload, piece, piece); !r) return std::unexpected(r.error());
  if (auto c = check_payload(*header, payload); !c) return std::unexpected(c.error());
  return Message{header->command, header->arg0, header->arg1, std::move(payload)};
}

std::string host_banner() { return "host::" + std::string(CLIENT_LABEL) + std::string(1, '\0'); }

phones::Result<AdbConnection> adb_handshake(std::unique_ptr<AdbTransport> transport, const Key& key, AdbLimits limits) {
  AdbTransport& t = *transport;
  if (auto w = write_message(t, {CNXN, PROTOCOL_VERSION, MAX_PAYLOAD, host_banner()}, limits.write); !w)
    return std::unexpected(w.error());
  auto answer = read_message(t, limits.answer, limits.piece);
  if (!answer) return std::unexpected(answer.error());
  if (answer->command == CNXN) return connected(std::move(transport), limits, *answer);
  if (answer->command == STLS) {
    // The rest runs inside TLS, where the phone knows us by the key in our certificate.
    if (auto w = write_message(t, {STLS, 1, 0, {}}, limits.write); !w) return std::unexpected(w.error());
    auto secure = start_tls(std::move(transport), key, limits.answer);
    if (!secure) return std::unexpected(secure.error());
    transport = std::move(*secure);
    answer = read_message(*transport, limits.public_key, limits.piece);
    if (!answer) return std::unexpected(answer.error());
    if (answer->command != CNXN) return std::unexpected(wrong_response(answer->command, "CNXN"));
    return connected(std::move(transport), limits, *answer);
  }
  if (answer->command != AUTH) return std::unexpected(wrong_response(answer->command, "CNXN, STLS or AUTH"));
  if (answer->arg0 != AUTH_TOKEN)
    return std::unexpected("Received AUTH message with type != 1 (" + std::to_string(answer->arg0) + ")");

  auto signature = sign_token(key, answer->payload);
  if (!signature) return std::unexpected(signature.error());
  if (auto w = write_message(t, {AUTH, AUTH_SIGNATURE, 0, *signature}, limits.write); !w)
    return std::unexpected(w.error());
  answer = read_message(t, limits.answer, limits.piece);
  if (!answer) return std::unexpected(answer.error());
  if (answer->command == CNXN) return connected(std::move(transport), limits, *answer);

  // The phone does not know this key: offer it, and give the user time to tap Allow.
  std::string offer = public_key_text(key, client_comment());
  offer.push_back('\0');
  if (auto w = write_message(t, {AUTH, AUTH_RSAPUBLICKEY, 0, std::move(offer)}, limits.write); !w)
    return std::unexpected(w.error());
  answer = read_message(t, limits.public_key, limits.piece);
  if (!answer) return std::unexpected(answer.error());
  if (answer->command != CNXN) return std::unexpected(wrong_response(answer->command, "CNXN"));
  return connected(std::move(transport), limits, *answer);
}

std::size_t adb_max_command_bytes(const AdbConnection& connection) {
  std::size_t overhead = SHELL.size() + 1;  // the prefix and the closing zero byte
  return connection.max_payload > overhead ? connection.max_payload - overhead : 0;
}

phones::Result<std::string> adb_shell(AdbConnection& connection, std::string_view command) {
  AdbTransport& t = *connection.transport;
  const AdbLimits& limits = connection.limits;
  const std::string service = std::string(SHELL) + std::string(command);
  if (command.size() > adb_max_command_bytes(connection))
    return std::unexpected("the command line is longer than the phone takes (" + std::to_string(connection.max_payload) +
                           " bytes per message)");
  const std::uint32_t local = connection.next_stream++;
  if (auto w = write_message(t, {OPEN, local, 0, service + std::string(1, '\0')}, limits.write); !w)
    return std::unexpected(w.error());

  std::uint32_t remote = 0;
  std::string output;
  for (;;) {
    auto m = read_message(t, limits.quiet, limits.piece);
    if (!m) return std::unexpected(m.error());
    // Only our stream matters; a late message of an earlier stream is passed over.
    if (m->arg1 != local) continue;
    if (m->command == CLSE) {
      if (remote == 0) return std::unexpected("Open session failed: device closed the stream to " + service);
      return output;
    }
    if (m->command == OKAY) {
      if (remote == 0) remote = m->arg0;
      continue;
    }
    if (m->command == WRTE) {
      if (remote == 0) remote = m->arg0;
      output += m->payload;
      if (output.size() > MAX_OUTPUT)
        return std::unexpected("the phone's command printed more than " + std::to_string(MAX_OUTPUT >> 20) + " MiB");
      if (auto w = write_message(t, {OKAY, local, remote, {}}, limits.write); !w) return std::unexpected(w.error());
    }
  }
}

}  // namespace voxtrel::android
