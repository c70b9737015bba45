#include "sim/android/services.hpp"

namespace voxtrel::sim::android {

namespace {

// A pipe read rarely returns more than this, so neither do the phone's packets.
constexpr std::size_t packet_data_max = 16 * 1024;

// A PTY's output processing: every newline leaves as CR LF.
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string framed(const Output& output) {
  std::string out;
  for (const auto& chunk : output.chunks) {
    const char id = chunk.stream == Output::Stream::out ? shell_packet::stdout_data : shell_packet::stderr_data;
    for (std::size_t at = 0; at < chunk.text.size(); at += packet_data_max)
      out += shell_packet::frame(id, std::string_view(chunk.text).substr(at, packet_data_max));
  }
  return out + shell_packet::frame(shell_packet::exit_status, std::string(1, static_cast<char>(output.exit_code & 0xff)));
}

std::size_t stdout_bytes(const Output& output) {
  std::size_t bytes = 0;
  for (const auto& chunk : output.chunks)
    if (chunk.stream == Output::Stream::out) bytes += chunk.text.size();
  return bytes;
}

std::string merged(const Output& output, bool pty) {
  std::string out;
  for (const auto& chunk : output.chunks) out += pty ? with_crlf(chunk.text) : chunk.text;
  return out;
}

}  // namespace

std::string shell_packet::frame(char id, std::string_view data) {
  std::string out(1, id);
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return out.append(data);
}

std::optional<ServiceReply> service_reply(Phone& phone, std::string_view service, bool shell_v2) {
  while (!service.empty() && service.back() == '\0') service.remove_suffix(1);
  // Whether the command runs at all is the scenario's to say, before it runs.
  auto run = [&phone](std::string_view command, ServiceReply& reply) {
    reply.how = phone.misbehaviour(command);
    if (reply.how.garbage || (reply.how.unplug && reply.how.unplug->before)) return Output{};
    Output output = phone.run(command);
    reply.printed = stdout_bytes(output);
    return output;
  };
  // adbd's exec service came with Android 5 (services.cpp "exec:"); older phones close the stream.
  if (service.starts_with("exec:") && phone.sdk() < 21) return std::nullopt;
  if (service == "sync:") {
    ServiceReply reply;
    reply.live = sync_service(phone);
    return reply;
  }
  if (service.starts_with("exec:")) {
    ServiceReply reply;
    if (auto live = install_write_service(phone, service.substr(5))) {
      reply.how = phone.misbehaviour(service.substr(5));
      reply.live = std::move(live);
      return reply;
    }
    reply.data = merged(run(service.substr(5), reply), false);
    return reply;
  }
  if (!service.starts_with("shell") || service.size() < 6 || (service[5] != ':' && service[5] != ',')) return std::nullopt;
  const auto colon = service.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view args = service.substr(5, colon - 5);
  const std::string_view command = service.substr(colon + 1);
  bool protocol = false, raw = false, pty = false;
  for (std::size_t at = 0; at < args.size();) {
    auto end = args.find(',', at + 1);
    if (end == std::string_view::npos) end = args.size();
    const std::string_view arg = args.substr(at + 1, end - at - 1);
    if (arg == "v2") protocol = true;
    else if (arg == "raw") raw = true;
    else if (arg == "pty") pty = true;
    at = end;  // TERM=… and anything unknown change nothing here, as on the phone
  }
  // Phones from before the shell protocol know only "shell:" and always use a PTY.
  if (!shell_v2) {
    if (!args.empty()) return std::nullopt;
    pty = true;
  } else if (!raw && !pty) {
    pty = command.empty();  // the phone's default: PTY for an interactive shell, raw for a command
  }
  ServiceReply reply;
  Output output = command.empty() ? Output{} : run(command, reply);
  if (!protocol) {
    reply.data = merged(output, pty);
    return reply;
  }
  if (pty) {
    // A PTY has one output stream: stderr arrives as stdout, line endings converted.
    Output through_pty;
    through_pty.out(merged(output, true));
    through_pty.exit_code = output.exit_code;
    output = std::move(through_pty);
  }
  reply.data = framed(output);
  return reply;
}

}  // namespace voxtrel::sim::android
