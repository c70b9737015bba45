#include "android/server/server.hpp"

#include <array>
#include <cstdlib>

namespace voxtrel::android {

namespace {

const std::string SERVER_CLOSED = "the ADB server closed the connection before answering";

std::string duration_text(Millis limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// The pieces of one conversation with the server, with its time limits.
struct Link {
  TcpSocket socket;
  const AdbServer& server;
  std::string reply_timeout = "the ADB server did not answer within " + duration_text(server.reply_limit);
};

phones::Result<Link> connect_server(const AdbServer& server) {
  auto s = tcp_connect(server.address, server.connect_limit,
                       "the ADB server did not accept a connection within " + duration_text(server.connect_limit));
  if (!s) return std::unexpected(s.error());
  return Link{std::move(*s), server};
}

phones::Result<std::string> read_framed(const Link& link) {
  std::array<char, 4> head{};
  if (auto r = read_exact(link.socket, head, link.server.reply_limit, link.reply_timeout, SERVER_CLOSED); !r)
    return std::unexpected(r.error());
  auto length = read_hex_length(std::string_view(head.data(), head.size()));
  if (!length) return std::unexpected("the ADB server sent a malformed length");
  // Four hexadecimal digits cap the length at 65535 bytes.
  std::string data(*length, '\0');
  if (auto r = read_exact(link.socket, data, link.server.reply_limit, link.reply_timeout, SERVER_CLOSED); !r)
    return std::unexpected(r.error());
  return data;
}

// Sends one request and reads "OKAY", or "FAIL" with the server's message.
phones::Result<void> request(const Link& link, std::string_view text) {
  auto framed = frame_request(text);
  if (!framed) return std::unexpected(framed.error());
  if (auto w = write_all(link.socket, *framed, link.server.reply_limit, link.reply_timeout); !w)
    return std::unexpected(w.error());
  std::array<char, 4> status{};
  if (auto r = read_exact(link.socket, status, link.server.reply_limit, link.reply_timeout, SERVER_CLOSED); !r)
    return std::unexpected(r.error());
  auto word = read_status(std::string_view(status.data(), status.size()));
  if (word == ServerStatus::okay) return {};
  if (word == ServerStatus::fail) {
    auto message = read_framed(link);
    if (!message) return std::unexpected(message.error());
    return std::unexpected("ADB request failed - " + *message);
  }
  return std::unexpected("the ADB server sent an unknown status");
}

phones::Result<bool> ask_shell_v2(const std::string& serial, const AdbServer& server) {
  auto s = connect_server(server);
  if (!s) return std::unexpected(s.error());
  if (auto r = request(*s, "host:transport:" + serial); !r) return std::unexpected(r.error());
  if (auto r = request(*s, "host:features"); !r) return std::unexpected(r.error());
  auto features = read_framed(*s);
  if (!features) return std::unexpected(features.error());
  return has_shell_v2(*features);
}

std::string too_much_output() {
  return "the phone's command printed more than " + std::to_string(MAX_SHELL_OUTPUT >> 20) + " MiB";
}

}  // namespace

phones::Result<std::vector<ServerDevice>> server_devices(const AdbServer& server) {
  auto s = connect_server(server);
  if (!s) return std::unexpected(s.error());
  if (auto r = request(*s, "host:devices"); !r) return std::unexpected(r.error());
  auto data = read_framed(*s);
  if (!data) return std::unexpected(data.error());
  return parse_device_list(*data);
}

std::string shell_request(std::string_view command, bool shell_v2) {
  if (!shell_v2) return "shell:" + std::string(command);
  const char* term = std::getenv("TERM");
  if (term == nullptr) return "shell,v2,raw:" + std::string(command);
  return "shell,v2,TERM=" + std::string(term) + ",raw:" + std::string(command);
}

phones::Result<std::string> server_shell(ServerPhone& phone, std::string_view command, const AdbServer& server) {
  bool v2 = false;
  if (phone.shell_v2) {
    v2 = *phone.shell_v2;
  } else if (auto asked = ask_shell_v2(phone.serial, server)) {
    phone.shell_v2 = *asked;
    v2 = *asked;
  }  // a failed question counts as "no" for this command and is asked again next time

  auto s = connect_server(server);
  if (!s) return std::unexpected(s.error());
  if (auto r = request(*s, "host:transport:" + phone.serial); !r) return std::unexpected(r.error());
  if (auto r = request(*s, shell_request(command, v2)); !r) return std::unexpected(r.error());

  const std::string quiet_timeout =
      "the phone's command printed nothing for " + duration_text(server.shell_quiet_limit);
  std::string raw;
  ShellV2Reader packets;
  std::string chunk;
  constexpr std::size_t CHUNK = 64 * 1024;
  for (;;) {
    // Without the shell protocol the bytes are the output: read them straight into it.
    std::string& into = v2 ? chunk : raw;
    std::size_t used = v2 ? 0 : raw.size();
    into.resize(used + CHUNK);
    auto n = read_some(s->socket, std::span(into.data() + used, CHUNK), server.shell_quiet_limit, quiet_timeout);
    into.resize(used + (n ? *n : 0));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (v2) {
      if (auto fed = packets.feed(chunk); !fed) return std::unexpected(fed.error());
      if (packets.output_size() > MAX_SHELL_OUTPUT) return std::unexpected(too_much_output());
    } else if (raw.size() > MAX_SHELL_OUTPUT) {
      return std::unexpected(too_much_output());
    }
  }
  return v2 ? std::move(packets.output()) : std::move(raw);
}

}  // namespace voxtrel::android
