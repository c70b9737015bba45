#include "android/server/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace voxtrel::android {

namespace {

using Clock = std::chrono::steady_clock;

const std::string SERVER_CLOSED = "the ADB server closed the connection before answering";

// An optional limit over several steps that each have their own: a step gets its own limit or
// what is left of the whole, whichever is shorter, and the time-out text of the one that applies.
class Budget {
 public:
  Budget() = default;
  explicit Budget(std::optional<Millis> overall) {
    if (overall) {
      deadline_ = Clock::now() + *overall;
      text_ = overall_timeout_text(*overall);
    }
  }

  struct Step {
    Millis limit;
    std::string_view timeout_text;
  };
  Step cut(Millis own, std::string_view own_text) const {
    if (!deadline_) return {own, own_text};
    auto left = std::chrono::duration_cast<Millis>(*deadline_ - Clock::now());
    if (left < Millis(0)) left = Millis(0);
    return left < own ? Step{left, text_} : Step{own, own_text};
  }

 private:
  std::optional<Clock::time_point> deadline_;
  std::string text_;
};

const Budget NO_BUDGET{};

// The pieces of one conversation with the server, with its time limits.
struct Link {
  TcpSocket socket;
  const AdbServer& server;
  const Budget& budget;
  std::string reply_timeout = "the ADB server did not answer within " + duration_text(server.reply_limit);

  Budget::Step reply() const { return budget.cut(server.reply_limit, reply_timeout); }
};

Result<Link> connect_server(const AdbServer& server, const Budget& budget = NO_BUDGET) {
  const std::string text = "the ADB server did not accept a connection within " + duration_text(server.connect_limit);
  auto step = budget.cut(server.connect_limit, text);
  auto s = tcp_connect(server.address, step.limit, step.timeout_text);
  if (!s) return std::unexpected(s.error());
  return Link{std::move(*s), server, budget};
}

Result<void> read_reply(const Link& link, std::span<char> into) {
  auto step = link.reply();
  return read_exact(link.socket, into, step.limit, step.timeout_text, SERVER_CLOSED);
}

Result<std::string> read_framed(const Link& link) {
  std::array<char, 4> head{};
  if (auto r = read_reply(link, head); !r) return std::unexpected(r.error());
  auto length = read_hex_length(std::string_view(head.data(), head.size()));
  if (!length) return std::unexpected("the ADB server sent a malformed length");
  // Four hexadecimal digits cap the length at 65535 bytes.
  std::string data(*length, '\0');
  if (auto r = read_reply(link, data); !r) return std::unexpected(r.error());
  return data;
}

// Sends one request and reads "OKAY", or "FAIL" with the server's message.
Result<void> request(const Link& link, std::string_view text) {
  auto framed = frame_request(text);
  if (!framed) return std::unexpected(framed.error());
  auto step = link.reply();
  if (auto w = write_all(link.socket, *framed, step.limit, step.timeout_text); !w) return std::unexpected(w.error());
  std::array<char, 4> status{};
  if (auto r = read_reply(link, status); !r) return std::unexpected(r.error());
  auto word = read_status(std::string_view(status.data(), status.size()));
  if (word == ServerStatus::okay) return {};
  if (word == ServerStatus::fail) {
    auto message = read_framed(link);
    if (!message) return std::unexpected(message.error());
    return std::unexpected("ADB request failed - " + *message);
  }
  return std::unexpected("the ADB server sent an unknown status");
}

Result<std::string> ask_features(const std::string& serial, const AdbServer& server, const Budget& budget) {
  auto s = connect_server(server, budget);
  if (!s) return std::unexpected(s.error());
  if (auto r = request(*s, "host:transport:" + serial); !r) return std::unexpected(r.error());
  if (auto r = request(*s, "host:features"); !r) return std::unexpected(r.error());
  return read_framed(*s);
}

Result<bool> ask_shell_v2(const std::string& serial, const AdbServer& server, const Budget& budget) {
  auto features = ask_features(serial, server, budget);
  if (!features) return std::unexpected(features.error());
  return has_shell_v2(*features);
}

// The output held by the commands of one request together, against the server's cap.
struct Held {
  std::atomic<std::size_t> bytes{0};
  std::size_t cap = MAX_SHELL_OUTPUT;
};

// Counts `more` bytes in; false, counting nothing, when they would pass the cap.
bool hold(Held& held, std::size_t more) {
  std::size_t now = held.bytes.load();
  do {
    if (more > held.cap || now > held.cap - more) return false;
  } while (!held.bytes.compare_exchange_weak(now, now + more));
  return true;
}

// The commands' requests reach the phone in their order: each goes out once the one before it
// has been answered, and the server answers once the phone has opened the stream. The phone so
// starts them in the order asked, a moment apart, and they run side by side from there.
struct Turns {
  explicit Turns(std::size_t commands) : over(commands) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> over;  // per command: its request has been answered, or will never go out
  std::size_t done = 0;    // how many commands, from the first, are all over
};

// One command's place in Turns; its turn is over when it says so or goes, whichever comes first.
class Turn {
 public:
  Turn(Turns& turns, std::size_t index) : turns_(turns), index_(index) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { end(); }

  void wait() {
    std::unique_lock lock(turns_.mutex);
    turns_.changed.wait(lock, [this] { return turns_.done >= index_; });
  }
  void end() {
    if (ended_) return;
    ended_ = true;
    std::lock_guard lock(turns_.mutex);
    turns_.over[index_] = true;
    while (turns_.done < turns_.over.size() && turns_.over[turns_.done]) ++turns_.done;
    turns_.changed.notify_all();
  }

 private:
  Turns& turns_;
  std::size_t index_;
  bool ended_ = false;
};

// One command on a connection of its own. Whether to use the shell protocol is asked of `v2`
// only once the server has taken the transport request, so the features question may still be
// on its way meanwhile.
Result<std::string> run_shell(const std::string& serial, std::string_view command, const AdbServer& server,
                              Millis quiet, const Budget& budget, const std::function<bool()>& v2_of, Held& held,
                              Turn& turn, Service service = Service::shell) {
  auto s = connect_server(server, budget);
  if (!s) return std::unexpected(s.error());
  if (auto r = request(*s, "host:transport:" + serial); !r) return std::unexpected(r.error());
  const bool v2 = service == Service::shell && v2_of();
  turn.wait();
  auto accepted = request(
      *s, service == Service::exec ? std::string(EXEC_PREFIX) + std::string(command) : shell_request(command, v2));
  turn.end();
  if (!accepted) return std::unexpected(accepted.error());

  const std::string quiet_timeout = quiet_timeout_text(quiet);
  std::string raw;
  ShellV2Reader packets;
  std::string chunk;
  std::size_t counted = 0;  // of the output, what `held` knows of
  auto fail = [&](std::string text) -> Result<std::string> {
    held.bytes -= counted;
    return std::unexpected(std::move(text));
  };
  constexpr std::size_t CHUNK = 64 * 1024;
  for (;;) {
    // Without the shell protocol the bytes are the output: read them straight into it.
    std::string& into = v2 ? chunk : raw;
    std::size_t used = v2 ? 0 : raw.size();
    into.resize(used + CHUNK);
    auto step = budget.cut(quiet, quiet_timeout);
    auto n = read_some(s->socket, std::span(into.data() + used, CHUNK), step.limit, step.timeout_text);
    into.resize(used + (n ? *n : 0));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (v2) {
      if (auto fed = packets.feed(chunk); !fed) return fail(fed.error());
    }
    const std::size_t size = v2 ? packets.output_size() : raw.size();
    if (size > counted) {
      if (!hold(held, size - counted)) return fail(output_cap_text(held.cap));
      counted = size;
    }
  }
  // The server closes the stream when the phone goes away, exit status or not; only the
  // shell protocol tells a finished command from one that was cut off.
  if (v2 && !packets.exited()) return fail(CUT_OFF_TEXT);
  return v2 ? std::move(packets.output()) : std::move(raw);
}

}  // namespace

Result<std::vector<ServerDevice>> server_devices(const AdbServer& server) {
  auto s = connect_server(server);
  if (!s) return std::unexpected(s.error());
  if (auto r = request(*s, "host:devices"); !r) return std::unexpected(r.error());
  auto data = read_framed(*s);
  if (!data) return std::unexpected(data.error());
  return parse_device_list(*data);
}

Result<TcpSocket> server_open_service(const std::string& serial, std::string_view service, const AdbServer& server) {
  auto s = connect_server(server);
  if (!s) return std::unexpected(s.error());
  if (auto r = request(*s, "host:transport:" + serial); !r) return std::unexpected(r.error());
  if (auto r = request(*s, service); !r) return std::unexpected(r.error());
  return std::move(s->socket);
}

Result<std::string> server_features(const std::string& serial, const AdbServer& server) {
  return ask_features(serial, server, NO_BUDGET);
}

std::string shell_request(std::string_view command, bool shell_v2) {
  if (!shell_v2) return "shell:" + std::string(command);
  const char* term = std::getenv("TERM");
  if (term == nullptr) return "shell,v2,raw:" + std::string(command);
  return "shell,v2,TERM=" + std::string(term) + ",raw:" + std::string(command);
}

Result<std::string> server_shell(ServerPhone& phone, std::string_view command, const AdbServer& server) {
  return server_shell(phone, command, server, CommandTimes{server.shell_quiet_limit});
}

Result<std::string> server_shell(ServerPhone& phone, std::string_view command, const AdbServer& server,
                                 const CommandTimes& times) {
  const std::string line(command);
  return std::move(server_shell_all(phone, std::span(&line, 1), server, times).front());
}

std::vector<Result<std::string>> server_shell_all(ServerPhone& phone, std::span<const std::string> commands,
                                                  const AdbServer& server, const CommandTimes& times, Service service) {
  std::vector<Result<std::string>> results(commands.size());
  if (commands.empty()) return results;
  Held held;
  held.cap = server.output_cap;
  const std::string& serial = phone.serial;
  // A failed features question counts as "no" for these commands and is asked again next time.
  if (!phone.shell_v2 && commands.size() == 1 && service == Service::shell) {
    // Nothing to overlap it with but a round trip to the server: asked first, within the
    // command's own time.
    const Budget budget(times.overall);
    if (auto asked = ask_shell_v2(serial, server, budget)) phone.shell_v2 = *asked;
    const bool v2 = phone.shell_v2.value_or(false);
    Turns turns(1);
    Turn turn(turns, 0);
    results[0] = run_shell(serial, commands[0], server, times.quiet, budget, [v2] { return v2; }, held, turn);
    return results;
  }
  std::shared_future<Result<bool>> asked;
  std::function<bool()> v2_of;
  if (phone.shell_v2 || service == Service::exec) {
    v2_of = [v2 = phone.shell_v2.value_or(false)] { return v2; };
  } else {
    asked = std::async(std::launch::async, [&serial, &server, &times] {
              const Budget budget(times.overall);
              return ask_shell_v2(serial, server, budget);
            }).share();
    v2_of = [&asked] {
      const auto& answer = asked.get();
      return answer.has_value() && *answer;
    };
  }
  Turns turns(commands.size());
  std::atomic<std::size_t> next{0};
  // Commands are taken in order, so the one before any command is always already under way.
  auto work = [&] {
    for (std::size_t i = next++; i < commands.size(); i = next++) {
      const Budget budget(times.overall);
      Turn turn(turns, i);
      results[i] = run_shell(serial, commands[i], server, times.quiet, budget, v2_of, held, turn, service);
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < std::min(commands.size(), MAX_SIDE_BY_SIDE); ++k) helpers.emplace_back(work);
    work();
  }
  if (asked.valid()) {
    if (const auto& answer = asked.get()) phone.shell_v2 = *answer;
  }
  return results;
}

}  // namespace voxtrel::android
