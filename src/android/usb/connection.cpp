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

using Clock = std::chrono::steady_clock;

phones::Result<void> read_exact(AdbTransport& transport, std::span<char> into, milliseconds limit) {
  while (!into.empty()) {
    auto n = transport.read(into, limit);
    if (!n) return std::unexpected(n.error());
    into = into.subspan(std::min(*n, into.size()));
  }
  return {};
}

// read_message, also telling whether it failed because nothing at all arrived in time.
phones::Result<Message> read_whole(AdbTransport& transport, milliseconds first, milliseconds piece, bool& silent) {
  silent = false;
  std::array<char, HEADER_SIZE> bytes{};
  auto n = transport.read(bytes, first);
  if (!n) {
    silent = n.error() == USB_TIMED_OUT;
    return std::unexpected(n.error());
  }
  if (auto r = read_exact(transport, std::span(bytes).subspan(std::min(*n, bytes.size())), piece); !r)
    return std::unexpected(r.error());
  auto header = decode_header(bytes);
  if (!header) return std::unexpected(header.error());
  // decode_header has capped the length at MAX_PAYLOAD.
  std::string payload(header->data_length, '\0');
  if (auto r = read_exact(transport, payload, piece); !r) return std::unexpected(r.error());
  if (auto c = check_payload(*header, payload); !c) return std::unexpected(c.error());
  return Message{header->command, header->arg0, header->arg1, std::move(payload)};
}

std::string wrong_response(std::uint32_t command, std::string_view expected) {
  return "wrong response: received " + command_name(command) + ", expected " + std::string(expected);
}

AdbConnection connected(std::unique_ptr<AdbTransport> transport, AdbLimits limits, const Message& cnxn) {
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

phones::Result<Message> read_message(AdbTransport& transport, milliseconds first, milliseconds piece,
                                     std::string_view silence_text) {
  bool silent = false;
  auto m = read_whole(transport, first, piece, silent);
  if (!m && silent && !silence_text.empty()) return std::unexpected(std::string(silence_text));
  return m;
}

std::string host_banner() { return "host::" + std::string(CLIENT_LABEL) + std::string(1, '\0'); }

std::expected<AdbConnection, HandshakeError> adb_handshake(std::unique_ptr<AdbTransport> transport, const Key& key,
                                                           AdbLimits limits) {
  auto fail = [](std::string text) { return std::unexpected(HandshakeError{std::move(text), false}); };
  // The phone shows its user our key and asks whether to allow this computer.
  auto waiting = [](std::string text) { return std::unexpected(HandshakeError{std::move(text), true}); };
  AdbTransport& t = *transport;
  if (auto w = write_message(t, {CNXN, PROTOCOL_VERSION, MAX_PAYLOAD, host_banner()}, limits.write); !w)
    return fail(w.error());
  auto answer = read_message(t, limits.answer, limits.piece);
  if (!answer) return fail(answer.error());
  if (answer->command == CNXN) return connected(std::move(transport), limits, *answer);
  bool silent = false;
  if (answer->command == STLS) {
    // The rest runs inside TLS, where the phone knows us by the key in our certificate; one
    // that does not know it asks its user, as for an offered key.
    if (auto w = write_message(t, {STLS, 1, 0, {}}, limits.write); !w) return fail(w.error());
    auto secure = start_tls(std::move(transport), key, limits.answer);
    if (!secure) return fail(secure.error());
    transport = std::move(*secure);
    answer = read_whole(*transport, limits.public_key, limits.piece, silent);
    if (!answer) return silent ? waiting(answer.error()) : fail(answer.error());
    if (answer->command != CNXN) return fail(wrong_response(answer->command, "CNXN"));
    return connected(std::move(transport), limits, *answer);
  }
  if (answer->command != AUTH) return fail(wrong_response(answer->command, "CNXN, STLS or AUTH"));
  if (answer->arg0 != AUTH_TOKEN)
    return fail("Received AUTH message with type != 1 (" + std::to_string(answer->arg0) + ")");

  auto signature = sign_token(key, answer->payload);
  if (!signature) return fail(signature.error());
  if (auto w = write_message(t, {AUTH, AUTH_SIGNATURE, 0, *signature}, limits.write); !w) return fail(w.error());
  answer = read_message(t, limits.answer, limits.piece);
  if (!answer) return fail(answer.error());
  if (answer->command == CNXN) return connected(std::move(transport), limits, *answer);

  // The phone does not know this key: offer it, and give the user time to tap Allow.
  std::string offer = public_key_text(key, client_comment());
  offer.push_back('\0');
  if (auto w = write_message(t, {AUTH, AUTH_RSAPUBLICKEY, 0, std::move(offer)}, limits.write); !w)
    return fail(w.error());
  answer = read_whole(t, limits.public_key, limits.piece, silent);
  if (!answer) return silent ? waiting(answer.error()) : fail(answer.error());
  // A new token is how a phone says its user declined.
  if (answer->command == AUTH) return waiting(wrong_response(answer->command, "CNXN"));
  if (answer->command != CNXN) return fail(wrong_response(answer->command, "CNXN"));
  return connected(std::move(transport), limits, *answer);
}

std::size_t adb_max_command_bytes(const AdbConnection& connection) {
  std::size_t overhead = SHELL.size() + 1;  // the prefix and the closing zero byte
  return connection.max_payload > overhead ? connection.max_payload - overhead : 0;
}

phones::Result<std::string> adb_shell(AdbConnection& connection, std::string_view command) {
  return adb_shell(connection, command, CommandTimes{connection.limits.quiet});
}

phones::Result<std::string> adb_shell(AdbConnection& connection, std::string_view command, const CommandTimes& times) {
  AdbTransport& t = *connection.transport;
  const AdbLimits& limits = connection.limits;
  const std::string service = std::string(SHELL) + std::string(command);
  if (command.size() > adb_max_command_bytes(connection))
    return std::unexpected("the command line is longer than the phone takes (" + std::to_string(connection.max_payload) +
                           " bytes per message)");
  // Every wait is its own limit or what is left of the overall one, whichever is shorter.
  const bool bounded = times.overall.has_value();
  const Clock::time_point deadline = bounded ? Clock::now() + *times.overall : Clock::time_point::max();
  const std::string quiet_text = quiet_timeout_text(times.quiet);
  const std::string overall_text = times.overall ? overall_timeout_text(*times.overall) : std::string();
  struct Limit {
    milliseconds time;
    std::string_view text;
  };
  auto cut = [&](milliseconds own, std::string_view own_text) {
    if (!bounded) return Limit{own, own_text};
    auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    return left < own ? Limit{left, overall_text} : Limit{own, own_text};
  };

  const std::uint32_t local = connection.next_stream++;
  if (auto w = write_message(t, {OPEN, local, 0, service + std::string(1, '\0')}, cut(limits.write, {}).time); !w)
    return std::unexpected(w.error());

  std::uint32_t remote = 0;
  std::string output;
  for (;;) {
    Limit silence = cut(times.quiet, quiet_text);
    auto m = read_message(t, silence.time, cut(limits.piece, {}).time, silence.text);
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
      if (auto w = write_message(t, {OKAY, local, remote, {}}, cut(limits.write, {}).time); !w)
        return std::unexpected(w.error());
    }
  }
}

}  // namespace voxtrel::android
