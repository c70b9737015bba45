#include "android/usb/connection.hpp"

#include <algorithm>
#include <array>
#include <ranges>

#include "android/usb/tls.hpp"

namespace voxtrel::android {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view SHELL = "shell:";

using Clock = std::chrono::steady_clock;

Result<void> read_exact(AdbTransport& transport, std::span<char> into, milliseconds limit) {
  while (!into.empty()) {
    auto n = transport.read(into, limit);
    if (!n) return std::unexpected(n.error());
    into = into.subspan(std::min(*n, into.size()));
  }
  return {};
}

// read_message, also telling whether it failed because nothing at all arrived in time.
Result<Message> read_whole(AdbTransport& transport, milliseconds first, milliseconds piece, bool& silent) {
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
  AdbConnection connection{.transport = std::move(transport),
                           .limits = limits,
                           .max_payload = std::min<std::size_t>(cnxn.arg1, MAX_PAYLOAD),
                           .next_stream = 1,
                           .banner = cnxn.payload};
  return connection;
}

}  // namespace

Result<void> write_message(AdbTransport& transport, const Message& message, milliseconds limit) {
  // Header and payload go as two transfers; one that fills whole packets is ended by an empty one.
  auto send = [&](std::string_view bytes) -> Result<void> {
    if (auto w = transport.write(bytes, limit); !w) return w;
    std::size_t packet = transport.max_packet_size();
    if (packet > 0 && bytes.size() % packet == 0) return transport.write({}, limit);
    return {};
  };
  if (auto w = send(encode_header(message)); !w) return w;
  if (!message.payload.empty()) return send(message.payload);
  return {};
}

Result<Message> read_message(AdbTransport& transport, milliseconds first, milliseconds piece,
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

Result<std::string> adb_shell(AdbConnection& connection, std::string_view command) {
  return adb_shell(connection, command, CommandTimes{connection.limits.quiet});
}

Result<std::string> adb_shell(AdbConnection& connection, std::string_view command, const CommandTimes& times) {
  const std::string line(command);
  return std::move(adb_shell_all(connection, std::span(&line, 1), times).front());
}

namespace {

// One command's stream while it is open.
struct ShellStream {
  std::size_t index = 0;  // of its command
  std::uint32_t local = 0;
  std::uint32_t remote = 0;  // 0 until the phone has answered the OPEN
  std::string output;
  Clock::time_point opened;
  Clock::time_point heard;  // its latest message, or its opening
};

struct StreamEnd {
  Clock::time_point at;
  bool overall = false;  // the whole command's limit rather than its silence
};

// When the stream runs out of time if nothing more comes.
StreamEnd end_of(const ShellStream& s, const CommandTimes& times) {
  const auto quiet = s.heard + times.quiet;
  if (times.overall && s.opened + *times.overall < quiet) return {s.opened + *times.overall, true};
  return {quiet, false};
}

std::uint32_t take_stream_id(AdbConnection& connection) {
  const std::uint32_t id = connection.next_stream++;
  if (connection.next_stream == 0) connection.next_stream = 1;  // 0 means "no stream" on the wire
  return id;
}

}  // namespace

std::vector<Result<std::string>> adb_shell_all(AdbConnection& connection, std::span<const std::string> commands,
                                               const CommandTimes& times, Service service) {
  const std::string_view prefix = service == Service::exec ? EXEC_PREFIX : SHELL;
  AdbTransport& t = *connection.transport;
  const AdbLimits& limits = connection.limits;
  std::vector<Result<std::string>> results(commands.size());
  const std::string quiet_text = quiet_timeout_text(times.quiet);
  const std::string overall_text = times.overall ? overall_timeout_text(*times.overall) : std::string();

  std::vector<ShellStream> open;
  std::size_t next = 0;  // the next command to open
  std::size_t held = 0;  // output bytes kept over all streams, finished ones included
  Clock::time_point now = Clock::now();

  // A step shared by all streams (a write, the rest of a started message) gets its own limit or
  // what is left of the soonest whole-command limit, whichever is shorter.
  auto shared_limit = [&](milliseconds own) {
    if (!times.overall) return own;
    for (const auto& s : open)
      own = std::min(own, std::chrono::ceil<milliseconds>(s.opened + *times.overall - now));
    return std::max(own, milliseconds(0));
  };
  auto send = [&](const Message& m) { return write_message(t, m, shared_limit(limits.write)); };
  // The connection is broken: every stream, open or not yet, ends with its text.
  auto fail_all = [&](const std::string& text) {
    for (const auto& s : open) results[s.index] = std::unexpected(text);
    for (; next < commands.size(); ++next) results[next] = std::unexpected(text);
    return std::move(results);
  };
  // Ends an open stream with a failure of its own; the phone is told to stop it.
  auto abandon = [&](std::size_t at, std::string text) -> Result<void> {
    ShellStream s = std::move(open[at]);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
    held -= s.output.size();
    results[s.index] = std::unexpected(std::move(text));
    return send({CLSE, s.local, s.remote, {}});
  };
  auto open_more = [&]() -> Result<void> {
    const std::size_t first_new = open.size();
    while (open.size() < MAX_OPEN_STREAMS && next < commands.size()) {
      const std::size_t index = next++;
      const std::string& command = commands[index];
      if (command.size() > adb_max_command_bytes(connection)) {
        results[index] = std::unexpected("the command line is longer than the phone takes (" +
                                         std::to_string(connection.max_payload) + " bytes per message)");
        continue;
      }
      ShellStream s;
      s.index = index;
      s.local = take_stream_id(connection);
      s.opened = s.heard = now;
      if (auto w = send({OPEN, s.local, 0, std::string(prefix) + command + std::string(1, '\0')}); !w) {
        results[index] = std::unexpected(w.error());
        return w;
      }
      open.push_back(std::move(s));
    }
    // Each stream's time starts once all of this round's requests are out.
    if (open.size() > first_new) now = Clock::now();
    for (std::size_t i = first_new; i < open.size(); ++i) open[i].opened = open[i].heard = now;
    return {};
  };

  if (auto r = open_more(); !r) return fail_all(r.error());
  while (!open.empty()) {
    if (times.give_way && times.give_way()) {
      while (!open.empty())
        if (auto w = abandon(0, GIVEN_WAY_TEXT); !w) return fail_all(w.error());
      for (; next < commands.size(); ++next) results[next] = std::unexpected(GIVEN_WAY_TEXT);
      break;
    }
    auto soonest = std::ranges::min(open | std::views::transform([&](const ShellStream& s) { return end_of(s, times).at; }));
    auto wait = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(soonest - now));
    if (times.give_way) wait = std::min(wait, GIVE_WAY_CHECK);
    bool silent = false;
    auto m = read_whole(t, wait, shared_limit(limits.piece), silent);
    now = Clock::now();
    if (!m && !silent) return fail_all(m.error());
    if (m) {
      // Messages of streams that are not open (closed here, or never ours) are passed over.
      auto it = std::ranges::find(open, m->arg1, &ShellStream::local);
      if (it != open.end()) {
        ShellStream& s = *it;
        s.heard = now;
        if (s.remote == 0 && (m->command == OKAY || m->command == WRTE)) s.remote = m->arg0;
        if (m->command == CLSE) {
          if (s.remote == 0) {
            results[s.index] = std::unexpected("Open session failed: device closed the stream to " +
                                               std::string(prefix) + commands[s.index]);
          } else {
            results[s.index] = std::move(s.output);
          }
          open.erase(it);
        } else if (m->command == WRTE) {
          if (m->payload.size() > limits.output || held > limits.output - m->payload.size()) {
            if (auto w = abandon(static_cast<std::size_t>(it - open.begin()), output_cap_text(limits.output)); !w)
              return fail_all(w.error());
          } else {
            held += m->payload.size();
            s.output += m->payload;
            if (auto w = send({OKAY, s.local, s.remote, {}}); !w) return fail_all(w.error());
          }
        }
      }
    }
    // Whoever ran out of time, whether or not a message just came, is closed; the others go on.
    for (std::size_t i = 0; i < open.size();) {
      const StreamEnd end = end_of(open[i], times);
      if (end.at > now) {
        ++i;
        continue;
      }
      if (auto w = abandon(i, end.overall ? overall_text : quiet_text); !w) return fail_all(w.error());
    }
    if (auto r = open_more(); !r) return fail_all(r.error());
  }
  return results;
}

std::string banner_features(std::string_view banner) {
  // "device::ro.product.name=x;ro.product.model=y;features=a,b" (adbd's get_connection_string).
  const std::size_t props = banner.find("::");
  if (props == std::string_view::npos) return {};
  std::string_view rest = banner.substr(props + 2);
  for (;;) {
    const std::size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    if (pair.starts_with("features=")) {
      pair.remove_prefix(9);
      while (!pair.empty() && pair.back() == '\0') pair.remove_suffix(1);
      return std::string(pair);
    }
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + 1);
  }
}

namespace {

const std::string STREAM_CLOSED = "the phone closed the stream";

// The next message for `stream`, answering the phone's writes to it; messages of other streams
// (closed earlier, never ours) are passed over.
Result<Message> next_for(AdbConnection& connection, AdbStream& stream, milliseconds quiet) {
  const std::string silence = quiet_timeout_text(quiet);
  for (;;) {
    auto m = read_message(*connection.transport, quiet, connection.limits.piece, silence);
    if (!m) return m;
    if (m->arg1 != stream.local) continue;
    if (stream.remote != 0 && m->arg0 != stream.remote && m->command != CLSE) continue;
    if (m->command == WRTE) {
      if (auto w = write_message(*connection.transport, {OKAY, stream.local, stream.remote, {}}, connection.limits.write);
          !w)
        return std::unexpected(w.error());
    }
    return m;
  }
}

}  // namespace

Result<AdbStream> adb_open_stream(AdbConnection& connection, std::string_view service) {
  if (service.size() + 1 > connection.max_payload) return std::unexpected("the service name is longer than the phone takes");
  AdbStream stream;
  stream.local = take_stream_id(connection);
  if (auto w = write_message(*connection.transport, {OPEN, stream.local, 0, std::string(service) + std::string(1, '\0')},
                             connection.limits.write);
      !w)
    return std::unexpected(w.error());
  for (;;) {
    auto m = next_for(connection, stream, connection.limits.answer);
    if (!m) return std::unexpected(m.error());
    if (m->command == CLSE) return std::unexpected("Open session failed: device closed the stream to " + std::string(service));
    if (m->command == OKAY || m->command == WRTE) {
      stream.remote = m->arg0;
      if (m->command == WRTE) stream.unread += m->payload;
      return stream;
    }
  }
}

Result<void> adb_stream_write(AdbConnection& connection, AdbStream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    if (stream.closed) return std::unexpected(STREAM_CLOSED);
    const std::size_t size = std::min(bytes.size(), connection.max_payload);
    if (auto w = write_message(*connection.transport, {WRTE, stream.local, stream.remote, std::string(bytes.substr(0, size))},
                               connection.limits.write);
        !w)
      return w;
    bytes.remove_prefix(size);
    // The phone acknowledges each message before it takes the next (adbd's flow control without
    // delayed acks, which this connection does not announce).
    for (;;) {
      auto m = next_for(connection, stream, connection.limits.quiet);
      if (!m) return std::unexpected(m.error());
      if (m->command == OKAY) break;
      if (m->command == WRTE) stream.unread += m->payload;
      if (m->command == CLSE) {
        stream.closed = true;
        return std::unexpected(STREAM_CLOSED);
      }
    }
  }
  return {};
}

Result<std::string> adb_stream_read(AdbConnection& connection, AdbStream& stream, milliseconds quiet) {
  if (!stream.unread.empty()) return std::exchange(stream.unread, {});
  while (!stream.closed) {
    auto m = next_for(connection, stream, quiet);
    if (!m) return std::unexpected(m.error());
    if (m->command == CLSE) stream.closed = true;
    else if (m->command == WRTE && !m->payload.empty()) return std::move(m->payload);
  }
  return std::string();
}

void adb_stream_close(AdbConnection& connection, AdbStream& stream) {
  if (stream.closed || stream.remote == 0) return;
  stream.closed = true;
  (void)write_message(*connection.transport, {CLSE, stream.local, stream.remote, {}}, connection.limits.write);
}

}  // namespace voxtrel::android
