// The phone's protocol end, driven byte for byte: handshake, authentication, streams.
#include "sim/android/scenario.hpp"
#include "sim/android/services.hpp"
#include "sim/host.hpp"
#include "sim/scratch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <fstream>

namespace voxtrel::sim::android {
namespace {

using testing::Host;
constexpr std::uint32_t host_version = 0x01000001;

// Past the handshake, with the phone's answer read.
void connect_host(Host& host, std::uint32_t max_payload = 4096) {
  host.send(command::cnxn, host_version, max_payload, "host::");
  host.replies();
}

constexpr std::uint32_t auth_token = 1, auth_signature = 2, auth_public_key = 3;

PhoneState phone() {
  return *load_scenario(nlohmann::json::parse(R"({"generate": {"count": 150, "seed": 3}})"));
}

TEST(Session, AnswersTheConnectWithItsBannerAndTheSmallerPayloadLimit) {
  Device device({}, phone());
  Session session(device);
  Host host{session};
  host.send(command::cnxn, host_version, 256 * 1024, "host::features=shell_v2");
  const auto replies = host.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].command, command::cnxn);
  EXPECT_EQ(replies[0].arg0, host_version);
  EXPECT_EQ(replies[0].arg1, 256u * 1024);
  EXPECT_EQ(replies[0].data, "device::ro.product.name=aster7;ro.product.model=NV-2207;ro.product.device=aster7;"
                             "features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,fixed_push_symlink_timestamp,remount_shell");
  EXPECT_EQ(replies[0].data_check, 0u) << "new hosts get no checksum";
  EXPECT_TRUE(session.online());
}

TEST(Session, OldHostsGetAndMustSendTheByteSum) {
  Device device({}, phone());
  Session session(device);
  Host host{session};
  host.send(command::cnxn, 0x01000000, 4096, "host::");
  const auto replies = host.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].arg0, 0x01000000u);
  EXPECT_EQ(replies[0].data_check, payload_sum(replies[0].data));
  std::string open = encode(Message{command::open, 1, 0, "shell:echo hi"}, true);
  open[16] ^= 1;  // the checksum's low byte
  session.receive(open);
  EXPECT_TRUE(session.closed());
}

TEST(Session, BrokenFramingClosesTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string bad_magic = encode(Message{command::cnxn, host_version, 4096, "host::"}, false);
  bad_magic[20] ^= 0xff;
  std::string oversized = encode(Message{command::cnxn, host_version, 4096, "host::"}, false);
  oversized[14] = 0x20;  // a length of 2 MiB, over any limit
  for (const Case& c : {Case{"bad magic", bad_magic}, Case{"oversized", oversized}}) {
    Device device({}, phone());
    Session session(device);
    session.receive(c.bytes);
    EXPECT_TRUE(session.closed()) << c.name;
    EXPECT_EQ(session.take_output(), "") << c.name;
  }
}

TEST(Session, PayloadsOverTheNegotiatedLimitCloseTheConnection) {
  DeviceConfig config;
  config.max_payload = 4096;
  Device device(config, phone());
  Session session(device);
  Host host{session};
  host.send(command::cnxn, host_version, 2048, "host::");
  host.send(command::open, 1, 0, "shell:" + std::string(3000, 'x'));
  EXPECT_TRUE(session.closed());
}

// Everything a stream carried, checking that no WRTE goes out before the last one is acknowledged.
std::string drain_stream(Host& host, std::uint32_t local, std::uint32_t remote, std::size_t limit) {
  std::string data;
  for (int rounds = 0; rounds < 10000; ++rounds) {
    const auto replies = host.replies();
    EXPECT_EQ(replies.size(), 1u) << "one message per acknowledgement";
    if (replies.empty()) return data;
    const Message& m = replies.back();
    EXPECT_EQ(m.arg0, local);
    EXPECT_EQ(m.arg1, remote);
    if (m.command == command::clse) return data;
    EXPECT_EQ(m.command, command::wrte);
    EXPECT_LE(m.data.size(), limit);
    data += m.data;
    host.send(command::okay, remote, local);
  }
  ADD_FAILURE() << "the stream never ended";
  return data;
}

TEST(Session, StreamsSendOneWriteAtATimeAndEndWithClose) {
  DeviceConfig config;
  config.max_payload = 1024;
  Device device(config, phone());
  Session session(device);
  Host host{session};
  connect_host(host, 1024 * 1024);
  host.send(command::open, 7, 0, std::string("shell:pm list packages -3 -f\0", 29));
  auto first = host.replies();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0].command, command::okay);
  EXPECT_EQ(first[0].arg1, 7u);
  const std::uint32_t local = first[0].arg0;
  EXPECT_NE(local, 0u);
  ASSERT_EQ(first.size(), 2u);
  std::string data = first[1].data;
  host.send(command::okay, 7, local);
  data += drain_stream(host, local, 7, 1024);
  // A phone with the shell protocol runs plain "shell:" commands raw: no CR added.
  EXPECT_EQ(data, device.phone().run("pm list packages -3 -f").chunks.at(0).text);
  EXPECT_GT(data.size(), 3 * 1024u);
}

TEST(Session, UnknownServicesAreRefusedWithACloseAndLogged) {
  const auto log = std::filesystem::temp_directory_path() / ("sim-log-" + std::to_string(::getpid()));
  std::filesystem::remove(log);
  DeviceConfig config;
  config.log = log;
  {
    Device device(config, phone());
    Session session(device);
    Host host{session};
    connect_host(host);
    for (const char* service : {"remount:", "shellx:ls", "framebuffer:", "shell,v2"}) {
      host.send(command::open, 5, 0, service);
      const auto replies = host.replies();
      ASSERT_EQ(replies.size(), 1u) << service;
      EXPECT_EQ(replies[0].command, command::clse) << service;
      EXPECT_EQ(replies[0].arg0, 0u) << service;
      EXPECT_EQ(replies[0].arg1, 5u) << service;
    }
  }
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "remount:\nshellx:ls\nframebuffer:\nshell,v2\n");
  std::filesystem::remove(log);
}

// After each command the log says how many bytes it printed on stdout (not stderr, and before a
// PTY makes its newlines CR LF); services that ran no command get no such line.
TEST(Session, TheLogCountsWhatEachCommandPrinted) {
  sim::testing::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string apk = scratch.write("base.apk", sim::testing::known_bytes(3000));
  const auto log = std::filesystem::temp_directory_path() / ("sim-replies-" + std::to_string(::getpid()));
  std::filesystem::remove(log);
  DeviceConfig config;
  config.log = log;
  auto state = load_scenario(nlohmann::json{
      {"packages", {{{"name", "com.a.one"}, {"path", "/data/app/one/base.apk"}, {"apk", apk}}}}, {"garbage", {"getprop ro.serialno"}}});
  ASSERT_TRUE(state.has_value()) << state.error();
  const std::string pieces = "echo -; tail -c 3000 /data/app/one/base.apk | base64; echo -";
  {
    Device device(config, std::move(*state));
    Session session(device);
    Host host{session};
    connect_host(host);
    for (const std::string& service : std::vector<std::string>{"shell,v2,raw:getprop ro.product.model; nosuch", "shell,v2,pty:getprop ro.product.model",
                                       "exec:tail -c +1 /data/app/one/base.apk | head -c 1000", "shell:" + pieces,
                                       "shell:echo a\necho b", "shell:", "shell,v2,raw:getprop ro.serialno", "sync:"})
      host.send(command::open, 5, 0, service);
  }
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // 3000 bytes are 4000 in base64, in lines of 76 characters.
  const std::size_t base64 = 4000 + (4000 + 75) / 76;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "shell,v2,raw:getprop ro.product.model; nosuch",
                       "replied 8 shell,v2,raw:getprop ro.product.model; nosuch",
                       "shell,v2,pty:getprop ro.product.model",
                       "replied 8 shell,v2,pty:getprop ro.product.model",
                       "exec:tail -c +1 /data/app/one/base.apk | head -c 1000",
                       "replied 1000 exec:tail -c +1 /data/app/one/base.apk | head -c 1000",
                       "shell:" + pieces,
                       "replied " + std::to_string(2 + base64 + 2) + " shell:" + pieces,
                       "shell:echo a\\necho b",
                       "replied 4 shell:echo a\\necho b",
                       "shell:",
                       "shell,v2,raw:getprop ro.serialno",
                       "sync:",
                   }));
  std::filesystem::remove(log);
}

// What a host receives on one stream, whole.
std::string stream_data(Session& session, const std::string& service) {
  Host host{session};
  connect_host(host, 1024 * 1024);
  host.send(command::open, 9, 0, service);
  std::string data;
  for (auto replies = host.replies(); !replies.empty(); replies = host.replies()) {
    for (const auto& m : replies) {
      if (m.command != command::wrte) continue;
      data += m.data;
      host.send(command::okay, 9, m.arg0);
    }
  }
  return data;
}

TEST(Session, ShellServicesFrameOrConvertAsThePhoneWould) {
  using namespace shell_packet;
  const std::string line = "getprop ro.product.model; nosuch";
  const std::string err = "/system/bin/sh: nosuch: inaccessible or not found\n";
  struct Case {
    std::vector<std::string> features;
    std::string service;
    std::string expected;
  };
  const std::vector<std::string> with_v2 = default_features();
  const std::vector<std::string> without_v2 = {"cmd"};
  const Case cases[] = {
      {with_v2, "shell,v2,raw:" + line, frame(stdout_data, "NV-2207\n") + frame(stderr_data, err) + frame(exit_status, "\x7f")},
      {with_v2, "shell,v2,TERM=xterm-256color,raw:" + line,
       frame(stdout_data, "NV-2207\n") + frame(stderr_data, err) + frame(exit_status, "\x7f")},
      {with_v2, "shell,v2,pty:" + line, frame(stdout_data, "NV-2207\r\n" + err.substr(0, err.size() - 1) + "\r\n") + frame(exit_status, "\x7f")},
      {with_v2, "shell:" + line, "NV-2207\n" + err},
      {with_v2, "exec:" + line, "NV-2207\n" + err},
      {without_v2, "shell:" + line, "NV-2207\r\n" + err.substr(0, err.size() - 1) + "\r\n"},
  };
  for (const Case& c : cases) {
    DeviceConfig config;
    config.features = c.features;
    Device device(config, phone());
    Session session(device);
    EXPECT_EQ(stream_data(session, c.service), c.expected) << c.service;
  }
}

TEST(Session, GarbageFromTheHostNeverBreaksThePhone) {
  // Plausible messages with wrong ids, bytes flipped and cut anywhere: the phone may close, but
  // it answers in proportion and says nothing once closed.
  std::uint64_t seed = 42;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  const std::uint32_t commands[] = {command::cnxn, command::auth, command::open, command::okay, command::wrte, command::clse, 0x4c535453};
  Device device({}, phone());
  for (int round = 0; round < 300; ++round) {
    Session session(device);
    std::string stream = encode(Message{command::cnxn, host_version, 1 + next() % 8192, "host::"}, true);
    for (int i = 0; i < 20; ++i) {
      const char* services[] = {"shell:pm list packages -3 -f", "shell,v2,raw:dumpsys diskstats", "sync:", "", "shell"};
      stream += encode(Message{commands[next() % 7], next() % 4, next() % 4, services[next() % 5]}, true);
    }
    for (int flips = next() % 4; flips > 0; --flips) stream[next() % stream.size()] ^= static_cast<char>(1 + next() % 255);
    std::size_t output = 0;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t size = 1 + next() % 64;
      const bool was_closed = session.closed();
      session.receive(std::string_view(stream).substr(at, size));
      const std::string out = session.take_output();
      if (was_closed) {
        EXPECT_EQ(out, "");
      }
      output += out.size();
      at += size;
    }
    EXPECT_LE(output, 21u * (1024 * 1024 + 24)) << "round " << round;
  }
}

// A host key pair, as a host would hold it.
struct HostKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_RSA_gen(2048), EVP_PKEY_free};

  // The phone's public-key line: the RSAPublicKey struct in base64, then a comment.
  std::string public_line() const {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key.get(), "n", &n);
    EVP_PKEY_get_bn_param(key.get(), "e", &e);
    std::string raw(524, '\0');
    raw[0] = 64;
    BN_bn2lebinpad(n, reinterpret_cast<unsigned char*>(raw.data() + 8), 256);
    const auto exponent = BN_get_word(e);
    for (int i = 0; i < 4; ++i) raw[520 + i] = static_cast<char>((exponent >> (8 * i)) & 0xff);
    BN_free(n);
    BN_free(e);
    std::string text(4 * ((raw.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), reinterpret_cast<const unsigned char*>(raw.data()),
                    static_cast<int>(raw.size()));
    return text + " tester@host";
  }

  std::string sign(const std::string& token) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1());
    std::string signature(256, '\0');
    std::size_t length = signature.size();
    EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                  reinterpret_cast<const unsigned char*>(token.data()), token.size());
    signature.resize(length);
    return signature;
  }
};

class Auth : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    trusted = new HostKey;
    stranger = new HostKey;
  }
  static void TearDownTestSuite() {
    delete trusted;
    delete stranger;
  }
  void SetUp() override {
    keys = std::filesystem::temp_directory_path() / ("sim-keys-" + std::to_string(::getpid()));
    std::ofstream(keys) << "garbage line\n" << trusted->public_line() << "\n";
  }
  void TearDown() override { std::filesystem::remove(keys); }

  DeviceConfig config(AuthMode mode) {
    DeviceConfig c;
    c.auth = mode;
    c.known_keys = keys;
    return c;
  }
  // Connects and returns the token the phone sent.
  static std::string token_after_connect(Host& host) {
    host.send(command::cnxn, host_version, 4096, "host::");
    const auto replies = host.replies();
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.at(0).command, command::auth);
    EXPECT_EQ(replies.at(0).arg0, auth_token);
    EXPECT_EQ(replies.at(0).data.size(), 20u);
    return replies.at(0).data;
  }

  static inline HostKey* trusted = nullptr;
  static inline HostKey* stranger = nullptr;
  std::filesystem::path keys;
};

TEST_F(Auth, AKnownKeysSignatureLetsTheHostInAndAStrangersGetsANewToken) {
  Device device(config(AuthMode::known), phone());
  Session session(device);
  Host host{session};
  const std::string token = token_after_connect(host);
  host.send(command::auth, auth_signature, 0, stranger->sign(token));
  auto replies = host.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].arg0, auth_token);
  EXPECT_NE(replies[0].data, token);
  host.send(command::auth, auth_signature, 0, trusted->sign(token));  // signs the old token: no good
  replies = host.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].command, command::auth);
  const std::string fresh = replies[0].data;
  host.send(command::auth, auth_signature, 0, trusted->sign(fresh));
  replies = host.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].command, command::cnxn);
  EXPECT_TRUE(session.online());
}

TEST_F(Auth, KnownModeNeverAnswersAnOfferedKey) {
  Device device(config(AuthMode::known), phone());
  Session session(device);
  Host host{session};
  token_after_connect(host);
  host.send(command::auth, auth_public_key, 0, stranger->public_line() + '\0');
  EXPECT_TRUE(host.replies().empty());
  EXPECT_FALSE(session.online());
}

TEST_F(Auth, AcceptModeTakesAnOfferedKeyAfterTheDelayAndRemembersIt) {
  auto c = config(AuthMode::accept);
  c.accept_delay = std::chrono::milliseconds(500);
  Device device(c, phone());
  const auto start = Session::Clock::now();
  {
    Session session(device);
    Host host{session};
    token_after_connect(host);
    host.send(command::auth, auth_public_key, 0, stranger->public_line() + '\0', start);
    EXPECT_TRUE(host.replies().empty());
    ASSERT_TRUE(session.wakeup());
    EXPECT_EQ(*session.wakeup(), start + std::chrono::milliseconds(500));
    session.tick(start + std::chrono::milliseconds(499));
    EXPECT_TRUE(host.replies().empty());
    session.tick(start + std::chrono::milliseconds(500));
    const auto replies = host.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].command, command::cnxn);
  }
  // The next connection's signature with that key is good without asking again.
  Session session(device);
  Host host{session};
  const std::string token = token_after_connect(host);
  host.send(command::auth, auth_signature, 0, stranger->sign(token));
  const auto replies = host.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].command, command::cnxn);
}

TEST_F(Auth, SilentModesSayNothingAfterTheirPoint) {
  for (auto [auth, handshake, expected] : {std::tuple{AuthMode::silent, HandshakeMode::normal, 1u},
                                           std::tuple{AuthMode::off, HandshakeMode::silent, 0u}}) {
    auto c = config(auth);
    c.handshake = handshake;
    Device device(c, phone());
    Session session(device);
    Host host{session};
    host.send(command::cnxn, host_version, 4096, "host::");
    EXPECT_EQ(host.replies().size(), expected);
    host.send(command::auth, auth_signature, 0, std::string(256, 'x'));
    host.send(command::open, 1, 0, "shell:echo hi");
    EXPECT_TRUE(host.replies().empty());
    EXPECT_FALSE(session.closed());
  }
}

TEST(Session, AnOkayForTheConnectIsAllAnOutOfTurnPhoneSays) {
  DeviceConfig config;
  config.handshake = HandshakeMode::okay;
  Device device(config, phone());
  Session session(device);
  Host host{session};
  host.send(command::cnxn, host_version, 4096, "host::");
  const auto replies = host.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].command, command::okay);
  host.send(command::open, 1, 0, "shell:echo hi");
  EXPECT_TRUE(host.replies().empty());
}

bool installed(Device& device, const std::string& name) {
  return device.phone().run("pm path " + name).exit_code == 0;
}

// A late reply: the stream opens at once, its data waits for the time, the command has already
// done its work.
TEST(Session, ALateReplyWaitsForItsTimeAfterTheCommandTookEffect) {
  Device device({}, *load_scenario(nlohmann::json::parse(
                        R"({"packages": [{"name": "com.a.one"}], "latency_ms": {"pm uninstall": 1500}})")));
  Session session(device);
  Host host{session};
  const auto t0 = Session::Clock::now();
  host.send(command::cnxn, host_version, 4096, "host::", t0);
  host.replies();
  host.send(command::open, 5, 0, "shell:pm uninstall com.a.one", t0);
  const auto opened = host.replies();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].command, command::okay);
  EXPECT_FALSE(installed(device, "com.a.one"));
  EXPECT_EQ(session.wakeup(), t0 + std::chrono::milliseconds(1500));
  session.tick(t0 + std::chrono::milliseconds(1499));
  EXPECT_TRUE(host.replies().empty());
  session.tick(t0 + std::chrono::milliseconds(1500));
  const auto late = host.replies();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].command, command::wrte);
  EXPECT_EQ(late[0].data, "Success\n");
  EXPECT_EQ(session.wakeup(), std::nullopt);
}

TEST(Session, AnUnplugEndsTheConnectionBeforeOrInsideTheReplyOnce) {
  const auto scenario = nlohmann::json::parse(R"({
    "packages": [{"name": "com.a.one"}, {"name": "com.b.two"}],
    "unplug": {"pm uninstall com.a.one": "before", "pm uninstall com.b.two": 3}
  })");
  Device device({}, *load_scenario(scenario));
  {
    Session session(device);
    Host host{session};
    connect_host(host);
    host.send(command::open, 5, 0, "shell:pm uninstall com.a.one");
    EXPECT_TRUE(host.replies().empty());
    EXPECT_TRUE(session.unplugged());
    EXPECT_TRUE(installed(device, "com.a.one")) << "the command never ran";
  }
  {
    Session session(device);
    Host host{session};
    connect_host(host);
    host.send(command::open, 5, 0, "shell:pm uninstall com.b.two");
    const auto replies = host.replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].command, command::wrte);
    EXPECT_EQ(replies[1].data, "Suc");
    EXPECT_FALSE(session.closed()) << "not before the host has what got out";
    host.send(command::okay, 5, replies[0].arg0);
    EXPECT_TRUE(host.replies().empty()) << "no close: the cable is gone";
    EXPECT_TRUE(session.unplugged());
    EXPECT_FALSE(installed(device, "com.b.two")) << "the command ran";
  }
  // Each unplug happened once: the same commands now run as usual.
  Session session(device);
  Host host{session};
  connect_host(host);
  host.send(command::open, 5, 0, "shell:pm uninstall com.a.one");
  const auto replies = host.replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].data, "Success\n");
  EXPECT_FALSE(session.closed());
}

TEST(Session, GarbageTakesThePlaceOfAReplyAndTheCommandDoesNotRun) {
  Device device({}, *load_scenario(nlohmann::json::parse(
                        R"({"packages": [{"name": "com.a.one"}], "garbage": ["pm uninstall"]})")));
  Session session(device);
  Host host{session};
  connect_host(host);
  host.send(command::open, 5, 0, "shell:pm uninstall com.a.one");
  const std::string out = session.take_output();
  ASSERT_EQ(out.size(), 2 * header_size);
  Decoder decoder(max_payload_limit);
  decoder.feed(out.substr(0, header_size));
  EXPECT_EQ(decoder.next()->command, command::okay);
  decoder.feed(out.substr(header_size));
  EXPECT_FALSE(decoder.next());
  EXPECT_FALSE(decoder.error().empty()) << "no ADB peer reads it";
  EXPECT_TRUE(installed(device, "com.a.one"));
}

}  // namespace
}  // namespace voxtrel::sim::android

namespace voxtrel::sim::android {
namespace {

using testing::Host;

std::string sync_request(const char* id, std::string_view path) {
  std::string out(id, 4);
  for (int i = 0; i < 4; ++i) out += static_cast<char>(path.size() >> (8 * i) & 0xff);
  return out.append(path);
}

// Everything the phone writes on a new stream until it closes it (or goes quiet), acknowledging
// each write; the host's `input` goes first, in one write.
std::string converse(Host& host, const std::string& service, const std::string& input, bool* closed) {
  static std::uint32_t next_local = 100;
  const std::uint32_t local = next_local++;
  host.send(command::open, local, 0, service);
  std::vector<Message> batch = host.replies();
  std::uint32_t remote = 0;
  for (const auto& m : batch)
    if (m.arg1 == local && m.command == command::okay && remote == 0) remote = m.arg0;
  if (!input.empty()) host.send(command::wrte, local, remote, input);
  std::string out;
  *closed = false;
  for (; !batch.empty() && !*closed; batch = host.replies())
    for (const auto& m : batch) {
      if (m.arg1 != local) continue;
      if (m.command == command::wrte) {
        out += m.data;
        host.send(command::okay, local, remote);
      }
      if (m.command == command::clse) *closed = true;
    }
  return out;
}

PhoneState one_app() {
  return *load_scenario(nlohmann::json::parse(
      R"({"packages": [{"name": "org.a", "path": "/data/app/x/org.a-1/base.apk", "file_size": 150000,
                         "splits": [{"name": "config.de", "size": 10}]}]})"));
}

// adbd's file service: STAT and STA2 answer a missing file with zeros or its errno, RECV sends the
// file in pieces of at most 64 KiB then DONE, and the first FAIL ends the stream.
TEST(SyncService, StatsReceivesAndEndsTheStreamAtItsFirstFailure) {
  Device device({}, one_app());
  Session session(device);
  Host host{session};
  connect_host(host, 1024 * 1024);
  bool closed = false;
  const std::string out = converse(host, "sync:",
                                   sync_request("STAT", "/data/app/x/org.a-1/base.apk") + sync_request("STAT", "/nope") +
                                       sync_request("RECV", "/data/app/x/org.a-1/base.apk") + sync_request("RECV", "/nope") +
                                       sync_request("STAT", "/data/app/x/org.a-1/base.apk"),
                                   &closed);
  EXPECT_TRUE(closed);
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(out[at + static_cast<std::size_t>(i)]);
    return v;
  };
  ASSERT_GE(out.size(), 32u);
  EXPECT_EQ(out.substr(0, 4), "STAT");
  EXPECT_EQ(u32(4), 0100644u);
  EXPECT_EQ(u32(8), 150000u);
  EXPECT_EQ(out.substr(16, 16), "STAT" + std::string(12, '\0'));
  std::size_t at = 32, received = 0, pieces = 0;
  while (out.substr(at, 4) == "DATA") {
    const std::uint32_t size = u32(at + 4);
    EXPECT_LE(size, 65536u);
    received += size;
    ++pieces;
    at += 8 + size;
  }
  EXPECT_EQ(received, 150000u);
  EXPECT_EQ(pieces, 3u);
  EXPECT_EQ(out.substr(at, 8), "DONE" + std::string(4, '\0'));
  const std::string fail = "open failed: No such file or directory";
  EXPECT_EQ(out.substr(at + 8, 4), "FAIL");
  EXPECT_EQ(u32(at + 12), fail.size());
  // Nothing after the FAIL: the last STAT went unanswered.
  EXPECT_EQ(out.substr(at + 16), fail);
}

// An install session as adb's install-multiple drives it: create, stream each file on the exec
// stream's input, commit; the app is back with the files it was given and no data.
TEST(SyncService, PutsAnAppBackThroughAnInstallSession) {
  const auto folder = std::filesystem::temp_directory_path() / ("voxtrel-install-" + std::to_string(::getpid()));
  PhoneState state = one_app();
  state.install_folder = folder.string();
  Device device({}, std::move(state));
  Session session(device);
  Host host{session};
  connect_host(host, 1024 * 1024);
  bool closed = false;
  const std::string base = converse(host, "sync:", sync_request("RECV", "/data/app/x/org.a-1/base.apk"), &closed);
  const std::string original = base.substr(0, base.size() - 8);  // still framed: compared as framed below
  EXPECT_EQ(device.phone().run("pm uninstall org.a").chunks.at(0).text, "Success\n");
  EXPECT_EQ(converse(host, "exec:cmd package install-create -S 150010 --user 0", "", &closed),
            "Success: created install session [1048577]\n");
  // The bytes of base.apk as the file service sent them, without its DATA headers.
  std::string bytes;
  for (std::size_t at = 0; base.substr(at, 4) == "DATA";) {
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(base[at + 4 + static_cast<std::size_t>(i)]);
    bytes += base.substr(at + 8, size);
    at += 8 + size;
  }
  ASSERT_EQ(bytes.size(), 150000u);
  EXPECT_EQ(converse(host, "exec:cmd package install-write -S 150000 1048577 base.apk -", bytes, &closed),
            "Success: streamed 150000 bytes\n");
  EXPECT_TRUE(closed);
  EXPECT_EQ(converse(host, "exec:cmd package install-write -S 10 1048577 split_config.de.apk -", std::string(10, 'd'), &closed),
            "Success: streamed 10 bytes\n");
  EXPECT_EQ(converse(host, "exec:cmd package install-commit 1048577", "", &closed), "Success\n");
  EXPECT_EQ(converse(host, "exec:cmd package install-commit 1048577", "", &closed),
            "\nException occurred while executing 'install-commit':\njava.lang.SecurityException: Caller has no access to session 1048577\n");
  const std::string paths = device.phone().run("pm path org.a").chunks.at(0).text;
  EXPECT_NE(paths.find("/base.apk\npackage:"), std::string::npos) << paths;
  EXPECT_NE(paths.find("/split_config.de.apk\n"), std::string::npos) << paths;
  // Served back through the file service: the same bytes.
  const std::string path = paths.substr(8, paths.find('\n') - 8);
  EXPECT_EQ(converse(host, "sync:", sync_request("RECV", path), &closed), original + "DONE" + std::string(4, '\0'));
  std::filesystem::remove_all(folder);
  (void)original;
}

}  // namespace
}  // namespace voxtrel::sim::android
