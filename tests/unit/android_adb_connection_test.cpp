// The direct route's ADB layer against the simulated phone over an in-process transport, and
// against scripted bytes for what a sound phone never sends.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>
#include <thread>

#include "android/access.hpp"
#include "android/usb/connection.hpp"
#include "sim/android/device.hpp"
#include "sim/android/scenario.hpp"
#include "sim/android/session.hpp"

namespace voxtrel::android {
namespace {

namespace sim = voxtrel::sim::android;

// Carries bytes to and from a simulated phone's session. When the phone has nothing to say and
// nothing scheduled, a read ends as a USB time-out would, without waiting for it.
//
// The session runs on a clock of its own that moves only while reads wait, and each wait also
// passes on the real clock the caller measures its limits by. So a reply the scenario makes late
// comes after exactly the reads' waits it needs, however slowly this thread is scheduled: a
// reply 300 ms late is never read within a 100 ms limit, and always within a 5 s one.
class SessionTransport final : public AdbTransport {
 public:
  explicit SessionTransport(sim::Device& device, std::vector<std::string>* writes = nullptr)
      : session_(device), writes_(writes) {}

  voxtrel::Result<void> write(std::string_view bytes, std::chrono::milliseconds) override {
    if (writes_) writes_->emplace_back(bytes);
    session_.receive(bytes, now_);
    return {};
  }
  voxtrel::Result<std::size_t> read(std::span<char> into, std::chrono::milliseconds limit) override {
    if (pending_.empty()) pending_ += session_.take_output();
    // Something scheduled (a late reply) is waited for, but no longer than the read's limit.
    const auto deadline = now_ + limit;
    while (pending_.empty() && session_.wakeup()) {
      const auto wake = *session_.wakeup();
      if (wake > deadline) {
        std::this_thread::sleep_for(deadline - now_);
        now_ = deadline;
        break;
      }
      if (wake > now_) {
        std::this_thread::sleep_for(wake - now_);
        now_ = wake;
      }
      session_.tick(now_);
      pending_ += session_.take_output();
      if (pending_.empty() && session_.wakeup() && *session_.wakeup() <= now_) break;  // nothing more comes of it
    }
    if (pending_.empty()) return std::unexpected(std::string(USB_TIMED_OUT));
    std::size_t n = std::min(into.size(), pending_.size());
    std::copy_n(pending_.data(), n, into.data());
    pending_.erase(0, n);
    return n;
  }
  std::size_t max_packet_size() const override { return 512; }

 private:
  sim::Session session_;
  std::vector<std::string>* writes_;
  std::string pending_;
  sim::Session::Clock::time_point now_ = sim::Session::Clock::now();
};

// Hands out canned bytes, one piece per read, and records what was written and each read's limit.
class ScriptedTransport final : public AdbTransport {
 public:
  std::deque<std::string> replies;
  std::vector<std::string> writes;
  std::vector<std::chrono::milliseconds> read_limits;
  std::size_t packet = 512;
  // Once the replies are out, every read fails so (a broken link) instead of timing out.
  std::optional<std::string> failure;

  voxtrel::Result<void> write(std::string_view bytes, std::chrono::milliseconds) override {
    writes.emplace_back(bytes);
    return {};
  }
  voxtrel::Result<std::size_t> read(std::span<char> into, std::chrono::milliseconds limit) override {
    read_limits.push_back(limit);
    if (replies.empty()) return std::unexpected(failure.value_or(std::string(USB_TIMED_OUT)));
    std::string& front = replies.front();
    std::size_t n = std::min(into.size(), front.size());
    std::copy_n(front.data(), n, into.data());
    front.erase(0, n);
    if (front.empty()) replies.pop_front();
    return n;
  }
  std::size_t max_packet_size() const override { return packet; }
};

std::string message_bytes(const Message& m) { return encode_header(m) + m.payload; }

struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("voxtrel-adb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
  static inline int counter = 0;
};

sim::PhoneState phone_with(nlohmann::json scenario) {
  auto state = sim::load_scenario(scenario);
  if (!state) ADD_FAILURE() << state.error();
  return state ? std::move(*state) : sim::default_phone();
}

const nlohmann::json PHONE = nlohmann::json::parse(R"({
  "props": {"ro.product.model": "QX-5120"},
  "packages": [{"name": "com.cobalt.notes", "app": 1000}]
})");

struct Phone {
  TempDir dir;
  Key key = *generate_key();
  std::vector<std::string> events;
  std::unique_ptr<sim::Device> device;

  explicit Phone(sim::AuthMode auth, bool knows_our_key = false, std::size_t max_payload = 1 << 20, bool tls = false) {
    sim::DeviceConfig config;
    config.auth = auth;
    config.tls = tls;
    config.max_payload = max_payload;
    config.known_keys = dir.path / "known_keys";
    if (knows_our_key) std::ofstream(config.known_keys) << public_key_text(key, client_comment()) << "\n";
    device = std::make_unique<sim::Device>(config, phone_with(PHONE),
                                           [this](std::string_view e) { events.emplace_back(e); });
  }
  std::expected<AdbConnection, HandshakeError> connect(std::vector<std::string>* writes = nullptr, AdbLimits limits = {}) {
    return adb_handshake(std::make_unique<SessionTransport>(*device, writes), key, limits);
  }
};

TEST(AdbConnection, AuthenticatesWithAKeyThePhoneKnowsWithoutOfferingIt) {
  Phone phone(sim::AuthMode::known, true);
  std::vector<std::string> writes;
  auto connection = phone.connect(&writes);
  ASSERT_TRUE(connection) << connection.error().text;
  EXPECT_EQ(phone.events, (std::vector<std::string>{"signature-accepted"}));
  // CNXN, then the signature: two messages of header and payload, no public key.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[1], std::string("host::voxtrel\0", 14));
  EXPECT_EQ(adb_shell(*connection, "getprop ro.product.model"), "QX-5120\n");
  EXPECT_EQ(adb_shell(*connection, "true"), "");
}

TEST(AdbConnection, OffersThePublicKeyAndConnectsOnceThePhoneAllowsIt) {
  Phone phone(sim::AuthMode::accept);
  auto connection = phone.connect();
  ASSERT_TRUE(connection) << connection.error().text;
  EXPECT_EQ(phone.events, (std::vector<std::string>{"signature-rejected", "public-key-accepted"}));
  EXPECT_EQ(adb_shell(*connection, "pm uninstall com.cobalt.notes"), "Success\n");
  // The phone now knows the key: the next connection needs no offer.
  phone.events.clear();
  ASSERT_TRUE(phone.connect());
  EXPECT_EQ(phone.events, (std::vector<std::string>{"signature-accepted"}));
}

// Only a phone that holds our public key and has not let us in is waiting for its user: one that
// went quiet before, or spoke out of turn, is not, whatever its message names.
TEST(AdbConnection, APhoneThatRefusesOrIgnoresTheKeyIsWaitingForItsUserAndOnlyThatOne) {
  struct Case {
    sim::AuthMode auth;
    std::string text;
    bool awaiting_user;
  };
  const Case cases[] = {
      {sim::AuthMode::refuse, "wrong response: received AUTH, expected CNXN", true},
      {sim::AuthMode::known, "USB Error: Operation timed out", true},
      {sim::AuthMode::silent, "USB Error: Operation timed out", false},
  };
  // Short waits: the cases wait them out.
  AdbLimits limits;
  limits.answer = limits.public_key = std::chrono::milliseconds(200);
  for (const auto& c : cases) {
    Phone phone(c.auth);
    auto connection = phone.connect(nullptr, limits);
    ASSERT_FALSE(connection) << c.text;
    EXPECT_EQ(connection.error().text, c.text);
    EXPECT_EQ(connection.error().awaiting_user, c.awaiting_user) << c.text;
  }
  Phone open(sim::AuthMode::off);
  EXPECT_TRUE(open.connect());
}

TEST(AdbConnection, ContinuesOverTlsWhenThePhoneAsksAndIsKnownByItsKeyThere) {
  Phone known(sim::AuthMode::known, true, 1 << 20, true);
  auto connection = known.connect();
  ASSERT_TRUE(connection) << connection.error().text;
  EXPECT_EQ(known.events, (std::vector<std::string>{"tls-established"}));
  EXPECT_EQ(adb_shell(*connection, "getprop ro.product.model"), "QX-5120\n");

  Phone allowing(sim::AuthMode::accept, false, 1 << 20, true);
  ASSERT_TRUE(allowing.connect());
  EXPECT_EQ(allowing.events, (std::vector<std::string>{"public-key-accepted", "tls-established"}));

  Phone stranger(sim::AuthMode::known, false, 1 << 20, true);
  AdbLimits limits;
  limits.public_key = std::chrono::milliseconds(200);
  auto refused = stranger.connect(nullptr, limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "USB Error: Operation timed out");
  EXPECT_TRUE(refused.error().awaiting_user);
  EXPECT_EQ(stranger.events, (std::vector<std::string>{"tls-key-refused"}));
}

TEST(AdbConnection, SendsNoMoreThanThePhoneTakesAndReadsLongOutputInPieces) {
  Phone phone(sim::AuthMode::off, false, 4096);
  sim::DeviceConfig small;
  small.max_payload = 4096;
  phone.device = std::make_unique<sim::Device>(
      small, phone_with(nlohmann::json::parse(R"({"generate": {"count": 2000, "seed": 3}})")));
  auto connection = phone.connect();
  ASSERT_TRUE(connection) << connection.error().text;
  EXPECT_EQ(connection->max_payload, 4096u);
  EXPECT_EQ(adb_max_command_bytes(*connection), 4096u - 7);
  auto listing = adb_shell(*connection, "pm list packages -3 -f");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(std::count(listing->begin(), listing->end(), '\n'), 2000);
  EXPECT_EQ(adb_shell(*connection, std::string(4096, 'x')).error(),
            "the command line is longer than the phone takes (4096 bytes per message)");
}

TEST(AdbConnection, RejectsMessagesThatCannotBe) {
  const Message cnxn{CNXN, 0x01000000, 4096, "device::"};
  struct Case {
    std::string reply;
    std::string error;
  };
  std::string bad_magic = encode_header(cnxn);
  bad_magic[20] ^= 1;
  std::string bad_sum = encode_header(cnxn) + "device:;";
  std::string oversized = encode_header({CNXN, 1, 1, std::string()});
  oversized[12] = 1, oversized[13] = 0, oversized[14] = 0x10;  // 1048577 bytes announced
  // None of these is the phone waiting for its user, though two name AUTH.
  const Case cases[] = {
      {message_bytes({0x41414141, 0, 0, ""}), "Conversion error"},
      {bad_magic, "Invalid integrity. Expected CRC32 " + std::to_string(CNXN ^ 0xFFFFFFFF) + ", got " +
                      std::to_string((CNXN ^ 0xFFFFFFFF) ^ 1)},
      {bad_sum, "Invalid integrity. Expected CRC32 " + std::to_string(payload_check("device:;")) + ", got " +
                    std::to_string(payload_check("device::"))},
      {oversized, "ADB request failed - received message payload of 1048577 bytes, more than the maximum of 1048576"},
      {message_bytes({AUTH, 2, 0, "x"}), "Received AUTH message with type != 1 (2)"},
      {message_bytes({OKAY, 1, 1, ""}), "wrong response: received OKAY, expected CNXN, STLS or AUTH"},
      {encode_header(cnxn).substr(0, 10), "USB Error: Operation timed out"},
  };
  const Key key = *generate_key();
  for (const auto& c : cases) {
    auto transport = std::make_unique<ScriptedTransport>();
    transport->replies.push_back(c.reply);
    auto connection = adb_handshake(std::move(transport), key);
    ASSERT_FALSE(connection) << c.error;
    EXPECT_EQ(connection.error().text, c.error);
    EXPECT_FALSE(connection.error().awaiting_user) << c.error;
  }
}

TEST(AdbConnection, EndsTransfersOfWholePacketsWithAnEmptyOneAndReportsARefusedStream) {
  auto owned = std::make_unique<ScriptedTransport>();
  ScriptedTransport& t = *owned;
  t.packet = 16;
  t.replies.push_back(message_bytes({CNXN, 0x01000000, 4096, "device::"}));
  auto connection = adb_handshake(std::move(owned), *generate_key());
  ASSERT_TRUE(connection) << connection.error().text;
  // Neither the 24-byte header nor the 14-byte banner fills whole 16-byte packets.
  EXPECT_EQ(t.writes.size(), 2u);

  t.writes.clear();
  t.replies.push_back(message_bytes({CLSE, 0, 1, ""}));
  // "shell:" + 9 bytes + the zero byte make 16.
  EXPECT_EQ(adb_shell(*connection, "abcdefghi").error(), "Open session failed: device closed the stream to shell:abcdefghi");
  ASSERT_EQ(t.writes.size(), 3u);
  EXPECT_EQ(t.writes[1], std::string("shell:abcdefghi\0", 16));
  EXPECT_EQ(t.writes[2], "");  // the payload filled one packet exactly
}

// A command that works long without a word is waited for as long as its own limit, and every
// read of its reply is given all of it: no shorter limit per transfer cuts a quiet phone short.
TEST(AdbConnection, WaitsForAQuietCommandAsLongAsItsOwnLimitInOneRead) {
  auto owned = std::make_unique<ScriptedTransport>();
  ScriptedTransport& t = *owned;
  t.replies.push_back(message_bytes({CNXN, 0x01000000, 4096, "device::"}));
  auto connection = adb_handshake(std::move(owned), *generate_key());
  ASSERT_TRUE(connection) << connection.error().text;
  t.read_limits.clear();
  t.replies.push_back(message_bytes({OKAY, 7, 1, ""}));
  t.replies.push_back(message_bytes({WRTE, 7, 1, "Success\n"}));
  t.replies.push_back(message_bytes({CLSE, 7, 1, ""}));
  const auto ten_minutes = std::chrono::milliseconds(600000);
  EXPECT_EQ(adb_shell(*connection, "pm uninstall com.x", CommandTimes{ten_minutes}), "Success\n");
  ASSERT_FALSE(t.read_limits.empty());
  // Each message's first read waits the whole quiet limit; the rest of a started message, a piece.
  EXPECT_EQ(t.read_limits.front(), ten_minutes);
  EXPECT_EQ(std::ranges::count(t.read_limits, ten_minutes), 3);
}

TEST(AdbConnection, ALateReplyIsTakenWithinItsLimitAndTimedOutPastIt) {
  const auto scenario = nlohmann::json::parse(R"({
    "packages": [{"name": "com.cobalt.notes"}, {"name": "com.umber.radio"}],
    "latency_ms": {"pm uninstall": 300, "getprop": 5000}
  })");
  sim::DeviceConfig config;
  Key key = *generate_key();
  sim::Device device(config, phone_with(scenario));
  auto connection = adb_handshake(std::make_unique<SessionTransport>(device), key);
  ASSERT_TRUE(connection) << connection.error().text;
  using std::chrono::milliseconds;
  EXPECT_EQ(adb_shell(*connection, "pm uninstall com.cobalt.notes", CommandTimes{milliseconds(5000)}), "Success\n");
  EXPECT_EQ(adb_shell(*connection, "pm uninstall com.umber.radio", CommandTimes{milliseconds(100)}).error(),
            "the phone's command printed nothing for 100 ms");
  // An overall limit ends a command that never finishes, whatever its quiet limit.
  EXPECT_EQ(adb_shell(*connection, "getprop ro.product.model", CommandTimes{milliseconds(60000), milliseconds(150)})
                .error(),
            "the phone's command did not finish within 150 ms");
  // The late replies of earlier streams are passed over: the next command gets its own.
  EXPECT_EQ(adb_shell(*connection, "echo next"), "next\n");
}

// What crossed a transport, one line per message: ">" sent, "<" received, the command and our
// own stream id ("> OPEN 3 shell:ls", "< WRTE 3").
class LoggingTransport final : public AdbTransport {
 public:
  LoggingTransport(std::unique_ptr<AdbTransport> inner, std::vector<std::string>& log)
      : inner_(std::move(inner)), log_(log) {}

  voxtrel::Result<void> write(std::string_view bytes, std::chrono::milliseconds limit) override {
    take(out_, bytes, ">");
    return inner_->write(bytes, limit);
  }
  voxtrel::Result<std::size_t> read(std::span<char> into, std::chrono::milliseconds limit) override {
    auto n = inner_->read(into, limit);
    if (n) take(in_, std::string_view(into.data(), *n), "<");
    return n;
  }
  std::size_t max_packet_size() const override { return inner_->max_packet_size(); }

 private:
  void take(std::string& pending, std::string_view bytes, std::string_view side) {
    pending += bytes;
    while (pending.size() >= HEADER_SIZE) {
      auto header = decode_header(std::span<const char, HEADER_SIZE>(pending.data(), HEADER_SIZE));
      if (!header || pending.size() < HEADER_SIZE + header->data_length) return;
      const std::string payload = pending.substr(HEADER_SIZE, header->data_length);
      // Our id is the first argument of what we send and the second of what we receive.
      std::string line = std::string(side) + " " + command_name(header->command) + " " +
                         std::to_string(side == ">" ? header->arg0 : header->arg1);
      if (header->command == OPEN) line += " " + payload.substr(0, payload.find('\0'));
      log_.push_back(line);
      pending.erase(0, HEADER_SIZE + header->data_length);
    }
  }
  std::unique_ptr<AdbTransport> inner_;
  std::vector<std::string>& log_;
  std::string out_, in_;
};

std::ptrdiff_t position(const std::vector<std::string>& log, std::string_view line) {
  auto it = std::ranges::find(log, line);
  EXPECT_NE(it, log.end()) << line;
  return it - log.begin();
}

// The first line received, which comes after every line sent before it.
std::ptrdiff_t first_received(const std::vector<std::string>& log) {
  return std::ranges::find_if(log, [](const std::string& l) { return l.starts_with("<"); }) - log.begin();
}

struct LoggedPhone {
  Key key = *generate_key();
  std::vector<std::string> log;
  std::unique_ptr<sim::Device> device;

  explicit LoggedPhone(const char* scenario) {
    device = std::make_unique<sim::Device>(sim::DeviceConfig{}, phone_with(nlohmann::json::parse(scenario)));
  }
  std::expected<AdbConnection, HandshakeError> connect() {
    auto c = adb_handshake(std::make_unique<LoggingTransport>(std::make_unique<SessionTransport>(*device), log), key);
    log.clear();
    return c;
  }
};

TEST(AdbConnection, RunsCommandsSideBySideSoALateReplyHoldsBackOnlyItsOwnStream) {
  LoggedPhone phone(R"({"props": {"ro.product.model": "QX-5120"},
                        "packages": [{"name": "com.cobalt.notes", "path": "/data/app/n.apk"}],
                        "latency_ms": {"pm list packages": 1000}})");
  auto connection = phone.connect();
  ASSERT_TRUE(connection) << connection.error().text;
  const std::vector<std::string> commands{"pm list packages -3 -f", "getprop ro.product.model"};
  auto answers = adb_shell_all(*connection, commands, CommandTimes{std::chrono::milliseconds(60000)});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "package:/data/app/n.apk=com.cobalt.notes\n");
  EXPECT_EQ(answers[1], "QX-5120\n");
  // Both requests were out before any answer came, and the quick one was over before the late
  // one's reply arrived.
  EXPECT_LT(position(phone.log, "> OPEN 2 shell:getprop ro.product.model"), first_received(phone.log));
  EXPECT_LT(position(phone.log, "< CLSE 2"), position(phone.log, "< WRTE 1"));
}

// A background reading gives the phone up within GIVE_WAY_CHECK when another operation waits:
// its streams are closed on the phone, and the connection serves the next commands as before.
TEST(AdbConnection, GivesWayAtOnceAndStaysUsable) {
  LoggedPhone phone(R"({"packages": [{"name": "com.cobalt.notes", "path": "/data/app/n.apk"}],
                        "latency_ms": {"getprop": 600000}})");
  auto connection = phone.connect();
  ASSERT_TRUE(connection) << connection.error().text;
  CommandTimes times{std::chrono::milliseconds(600000)};
  int asked = 0;
  times.give_way = [&asked] { return ++asked > 2; };  // someone comes to wait while the streams run
  const std::vector<std::string> commands(10, "getprop ro.product.model");
  auto answers = adb_shell_all(*connection, commands, times);
  ASSERT_EQ(answers.size(), 10u);
  for (const auto& answer : answers) EXPECT_EQ(answer, Result<std::string>(std::unexpected(GIVEN_WAY_TEXT)));
  EXPECT_EQ(asked, 3);
  for (int id = 1; id <= static_cast<int>(MAX_OPEN_STREAMS); ++id)
    EXPECT_EQ(std::ranges::count(phone.log, "> CLSE " + std::to_string(id)), 1) << id;
  EXPECT_EQ(std::ranges::count(phone.log, std::string("> OPEN 9 shell:getprop ro.product.model")), 0);  // never opened

  auto after = adb_shell_all(*connection, std::vector<std::string>{"pm list packages -3 -f"},
                             CommandTimes{std::chrono::milliseconds(60000)});
  EXPECT_EQ(after[0], "package:/data/app/n.apk=com.cobalt.notes\n");
}

// At most MAX_OPEN_STREAMS at once; a stream that runs out of time is closed on the phone, and
// the connection goes on serving the others, including one opened in its place.
TEST(AdbConnection, AStreamOutOfTimeIsClosedAndTheOthersGoOnEightAtATime) {
  // Seven commands never answer and time out at 2 s. The package list answers at 1 s and frees
  // the place of the ninth command, whose reply comes 1.5 s after it opens: after the seven
  // are timed out and well within its own limit.
  LoggedPhone phone(R"({"packages": [{"name": "com.cobalt.notes", "path": "/data/app/n.apk"}],
                        "latency_ms": {"getprop": 600000, "pm list packages": 1000, "echo ninth": 1500}})");
  auto connection = phone.connect();
  ASSERT_TRUE(connection) << connection.error().text;
  std::vector<std::string> commands(7, "getprop ro.product.model");
  commands.push_back("pm list packages -3 -f");
  commands.push_back("echo ninth");
  auto answers = adb_shell_all(*connection, commands, CommandTimes{std::chrono::milliseconds(2000)});
  ASSERT_EQ(answers.size(), 9u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(answers[i].error(), "the phone's command printed nothing for 2 s") << i;
  EXPECT_EQ(answers[7], "package:/data/app/n.apk=com.cobalt.notes\n");
  EXPECT_EQ(answers[8], "ninth\n");

  const auto& log = phone.log;
  EXPECT_LT(position(log, "> OPEN 8 shell:pm list packages -3 -f"), first_received(log));
  EXPECT_GT(position(log, "> OPEN 9 shell:echo ninth"), position(log, "< CLSE 8"));
  for (int id = 1; id <= 7; ++id) EXPECT_LT(position(log, "> CLSE " + std::to_string(id)), position(log, "< WRTE 9"));
  EXPECT_EQ(std::ranges::count(log, std::string("> CLSE 9")), 0);  // a stream the phone ended is not closed again
  // The connection is still good for the next request.
  EXPECT_EQ(adb_shell(*connection, "echo more", CommandTimes{std::chrono::milliseconds(60000)}), "more\n");
}

ScriptedTransport& scripted_connection(std::optional<AdbConnection>& connection, AdbLimits limits = {}) {
  auto owned = std::make_unique<ScriptedTransport>();
  ScriptedTransport& t = *owned;
  t.replies.push_back(message_bytes({CNXN, 0x01000000, 4096, "device::"}));
  auto c = adb_handshake(std::move(owned), *generate_key(), limits);
  EXPECT_TRUE(c) << c.error().text;
  if (c) connection.emplace(std::move(*c));
  t.writes.clear();
  return t;
}

// The OKAYs, CLSEs and OPENs we wrote, as "OKAY 1 5" (local, remote).
std::vector<std::string> written(const ScriptedTransport& t, std::uint32_t command) {
  std::vector<std::string> out;
  for (const auto& w : t.writes) {
    if (w.size() != HEADER_SIZE) continue;
    auto header = decode_header(std::span<const char, HEADER_SIZE>(w.data(), HEADER_SIZE));
    if (header && header->command == command)
      out.push_back(command_name(command) + " " + std::to_string(header->arg0) + " " + std::to_string(header->arg1));
  }
  return out;
}

TEST(AdbConnection, MessagesForStreamsThatAreNotOpenArePassedOver) {
  std::optional<AdbConnection> connection;
  ScriptedTransport& t = scripted_connection(connection);
  ASSERT_TRUE(connection);
  for (const Message& m : std::initializer_list<Message>{
           {OKAY, 5, 1, ""},
           {WRTE, 9, 99, "not ours"},  // an id we never opened
           {OKAY, 6, 2, ""},
           {CLSE, 9, 77, ""},
           {WRTE, 5, 1, "one"},
           {CLSE, 5, 1, ""},
           {CLSE, 5, 1, ""},          // again, for a stream already over
           {WRTE, 5, 1, "late"},      // and a late write to it
           {OKAY, 0, 0, ""},
           {WRTE, 6, 2, "two"},
           {CLSE, 6, 2, ""},
       })
    t.replies.push_back(message_bytes(m));
  const std::vector<std::string> commands{"a", "b"};
  auto answers = adb_shell_all(*connection, commands, CommandTimes{std::chrono::milliseconds(60000)});
  EXPECT_EQ(answers, (std::vector<voxtrel::Result<std::string>>{"one", "two"}));
  // Only our streams' writes were acknowledged, and nothing was closed from our side.
  EXPECT_EQ(written(t, OKAY), (std::vector<std::string>{"OKAY 1 5", "OKAY 2 6"}));
  EXPECT_TRUE(written(t, CLSE).empty());
}

// A broken connection ends every stream that has not finished, and those not yet opened, with
// the same text; an answer already complete stands.
TEST(AdbConnection, AFailedConnectionEndsEveryUnfinishedStreamWithOneText) {
  struct Case {
    std::optional<std::string> reply;    // bytes that cannot be a message
    std::optional<std::string> failure;  // the link itself failing
    std::string text;
  };
  const Case cases[] = {
      {std::string(HEADER_SIZE, '\xEE'), std::nullopt, "Conversion error"},
      {std::nullopt, "USB Error: No such device (it may have been disconnected)",
       "USB Error: No such device (it may have been disconnected)"},
      // A message that stops half way.
      {encode_header({WRTE, 7, 2, "abc"}), std::nullopt, "USB Error: Operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<AdbConnection> connection;
    ScriptedTransport& t = scripted_connection(connection);
    ASSERT_TRUE(connection);
    for (std::uint32_t id = 1; id <= 8; ++id) t.replies.push_back(message_bytes({OKAY, 100 + id, id, ""}));
    t.replies.push_back(message_bytes({WRTE, 101, 1, "first"}));
    t.replies.push_back(message_bytes({CLSE, 101, 1, ""}));
    t.replies.push_back(message_bytes({WRTE, 102, 2, "partial"}));
    if (c.reply) t.replies.push_back(*c.reply);
    t.failure = c.failure;
    std::vector<std::string> commands;
    for (int i = 0; i < 10; ++i) commands.push_back("c" + std::to_string(i));
    auto answers = adb_shell_all(*connection, commands, CommandTimes{std::chrono::milliseconds(60000)});
    ASSERT_EQ(answers.size(), 10u);
    EXPECT_EQ(answers[0], "first");
    for (std::size_t i = 1; i < 10; ++i) EXPECT_EQ(answers[i], std::unexpected(c.text)) << i;
    // The ninth took the first one's place; the tenth never got one.
    EXPECT_EQ(written(t, OPEN).size(), 9u);
  }
}

// The output cap holds for all streams of one request together, not for each alone.
TEST(AdbConnection, TheOutputCapHoldsAcrossTheStreamsOfOneRequest) {
  AdbLimits limits;
  limits.output = 100;
  std::optional<AdbConnection> connection;
  ScriptedTransport& t = scripted_connection(connection, limits);
  ASSERT_TRUE(connection);
  const std::string forty(40, 'x');
  for (const Message& m : std::initializer_list<Message>{
           {OKAY, 11, 1, ""}, {OKAY, 12, 2, ""}, {OKAY, 13, 3, ""},
           {WRTE, 11, 1, forty}, {WRTE, 12, 2, forty},
           {WRTE, 13, 3, forty},  // 120 bytes in all: this stream is the one that fails
           {CLSE, 11, 1, ""}, {CLSE, 12, 2, ""},
       })
    t.replies.push_back(message_bytes(m));
  const std::vector<std::string> commands{"a", "b", "c"};
  auto answers = adb_shell_all(*connection, commands, CommandTimes{std::chrono::milliseconds(60000)});
  EXPECT_EQ(answers, (std::vector<voxtrel::Result<std::string>>{
                         forty, forty, std::unexpected("the phone's command printed more than 100 bytes")}));
  EXPECT_EQ(written(t, CLSE), (std::vector<std::string>{"CLSE 3 13"}));
  EXPECT_EQ(written(t, OKAY), (std::vector<std::string>{"OKAY 1 11", "OKAY 2 12"}));

  // Alone, a stream may print up to the cap and no more.
  t.replies.push_back(message_bytes({OKAY, 14, 4, ""}));
  t.replies.push_back(message_bytes({WRTE, 14, 4, std::string(100, 'y')}));
  t.replies.push_back(message_bytes({CLSE, 14, 4, ""}));
  EXPECT_EQ(adb_shell(*connection, "d", CommandTimes{std::chrono::milliseconds(60000)}), std::string(100, 'y'));
  t.replies.push_back(message_bytes({OKAY, 15, 5, ""}));
  t.replies.push_back(message_bytes({WRTE, 15, 5, std::string(101, 'z')}));
  EXPECT_EQ(adb_shell(*connection, "e", CommandTimes{std::chrono::milliseconds(60000)}).error(),
            "the phone's command printed more than 100 bytes");
}

}  // namespace
}  // namespace voxtrel::android
