// The USB side of the simulated phone without a testbed: how bulk transfers carry the ADB
// stream, what the descriptors say, and which phone setups are refused.
#include "sim/android/message.hpp"
#include "sim/android/scenario.hpp"
#include "sim/usb/descriptors.hpp"
#include "sim/usb/link.hpp"
#include "sim/usb/phone_setup.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace voxtrel::sim::usb {
namespace {

using android::command::clse;
using android::command::cnxn;
using android::command::okay;
using android::command::open;
using android::command::wrte;
using nlohmann::json;

// The cast through unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
// ones. The caller must have four bytes from at.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// A host as adb's is: each message goes out as a header transfer and a payload transfer.
struct Host {
  Link& link;

  // The cut at header_size gives Link the two transfers a real host makes. A message without data
  // is a single transfer, as no empty one follows it.
  void send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string data = {}) {
    const std::string bytes = android::encode(android::Message{command, arg0, arg1, std::move(data)}, false);
    link.write(std::string_view(bytes).substr(0, android::header_size));
    if (bytes.size() > android::header_size) link.write(std::string_view(bytes).substr(android::header_size));
  }
  void connect() { send(cnxn, 0x01000001, 1024 * 1024, "host::"); }
  // Reads until the link has nothing left, which also brings its unread count back to 0. The
  // capacity must not be 0: read would return nothing at once, whatever is waiting.
  std::vector<std::string> transfers(std::size_t capacity) {
    std::vector<std::string> out;
    while (auto part = link.read(capacity)) out.push_back(std::move(*part));
    return out;
  }
  // Drains the link and joins the pieces back into messages. Tests also call it for the draining
  // alone, to get an earlier answer out of the way.
  std::vector<android::Message> messages(std::size_t capacity = 1 << 20) {
    android::Decoder decoder(android::max_payload_limit);
    for (const auto& t : transfers(capacity)) decoder.feed(t);
    std::vector<android::Message> out;
    while (auto m = decoder.next()) out.push_back(std::move(*m));
    return out;
  }
};

// The member order matters: events exists before the device whose callback appends to it, link
// refers to device, and host to link. The callback holds this, so a Phone has to stay where it was
// built.
struct Phone {
  explicit Phone(android::DeviceConfig config = {}, const char* scenario = R"({"generate": {"count": 2000, "seed": 5}})")
      : device(config, *android::load_scenario(json::parse(scenario)), [this](std::string_view e) { events.emplace_back(e); }) {}
  std::vector<std::string> events;
  android::Device device;
  Link link{device};
  Host host{link};
};

TEST(Link, EveryInTransferHoldsPartOfOneHeaderOrOnePayloadNeverBoth) {
  // 7 and 10 do not divide the 24-byte header, so it arrives as 10, 10 and 4, for instance; 24
  // fits it exactly, and 1 MiB would have room for header and payload together if the link joined
  // them.
  for (const std::size_t capacity : {std::size_t{1} << 20, std::size_t{512}, std::size_t{24}, std::size_t{10}, std::size_t{7}}) {
    SCOPED_TRACE(capacity);
    android::DeviceConfig config;
    config.max_payload = 4096;
    Phone phone(config);
    phone.host.connect();
    // The explicit 26 keeps the NUL that ends the service name; a string built from the bare
    // literal would stop before it.
    phone.host.send(open, 5, 0, std::string("shell:pm list packages -f\0", 26));
    const auto transfers = phone.host.transfers(capacity);
    // Walk the stream: a header, then its payload, and no transfer may cross from one to the next.
    std::size_t left = android::header_size;
    bool in_header = true;
    std::string header, stream;
    for (const auto& t : transfers) {
      ASSERT_FALSE(t.empty());
      ASSERT_LE(t.size(), capacity);
      // This is the check the test is named for: left counts what remains of the current header or
      // payload, so a transfer that crossed into the next part would be longer than it.
      ASSERT_LE(t.size(), left) << "a transfer runs past the end of its " << (in_header ? "header" : "payload");
      stream += t;
      if (in_header) header += t;
      left -= t.size();
      if (left > 0) continue;
      // Runs when a part is complete. A header announcing 4096 switches to the payload with left
      // at 4096; the end of that payload, or a header announcing 0, switches back to a header with
      // left at 24.
      const std::uint32_t payload = in_header ? le32(header, 12) : 0;
      in_header = !(in_header && payload > 0);
      left = in_header ? android::header_size : payload;
      header.clear();
    }
    EXPECT_TRUE(in_header && left == android::header_size) << "the stream stops inside a message";
    android::Decoder decoder(android::max_payload_limit);
    decoder.feed(stream);
    std::vector<std::uint32_t> commands;
    while (auto m = decoder.next()) commands.push_back(m->command);
    // One WRTE is all there is, because an ADB sender waits for an OKAY before its next one on a
    // stream and this host sends none.
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{cnxn, okay, wrte}));
  }
}

TEST(Link, ANewConnectIsAFreshConnectionToTheSamePhone) {
  Phone phone;
  phone.host.connect();
  phone.host.messages();
  // Asks the phone directly, past the link, for an app to remove. Each line starts with
  // "package:", 8 characters, so the name runs from there to the newline.
  const std::string victim = phone.device.phone().run("pm list packages -3").chunks.at(0).text.substr(8, 200);
  const std::string name = victim.substr(0, victim.find('\n'));
  // The NUL is appended as a string of its own, since one inside a literal would end the text
  // being joined.
  phone.host.send(open, 5, 0, "shell:pm uninstall " + name + std::string(1, '\0'));
  phone.host.send(open, 6, 0, std::string("shell:pm list packages -3\0", 26));
  ASSERT_TRUE(phone.link.read(android::header_size));  // one transfer: the rest stays unread

  phone.host.connect();
  const auto answer = phone.host.messages();
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0].command, cnxn) << "what the old connection left unread is gone";
  // Exactly one message: the CNXN handling in Link empties carry_ and parts_ before the new
  // session answers, so no OKAY or WRTE from streams 5 and 6 gets through.
  EXPECT_EQ(answer.size(), 1u);
  phone.host.send(open, 9, 0, std::string("shell:pm list packages -3\0", 26));
  const auto listed = phone.host.messages();
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0].command, okay);
  EXPECT_EQ(listed[0].arg0, 1u) << "a fresh connection numbers its streams from 1 again";
  // The uninstall was made on the device, which outlives the session. The app headed the earlier
  // list, so the first WRTE is where it would show, and the newline keeps a longer name with the
  // same beginning from matching.
  EXPECT_EQ(listed[1].data.find("package:" + name + "\n"), std::string::npos) << "the uninstalled app stays gone";
  EXPECT_EQ(std::ranges::count(phone.events, std::string("connection")), 2);
}

TEST(Link, AHostThatNeverReadsIsNoLongerAcceptedAndNothingGrowsPastTheMark) {
  Phone phone;
  phone.host.connect();
  // Every open uses a new stream id, so each can bring output of its own although none is
  // acknowledged. The limit of 250 ends the loop should the link go on accepting.
  int opened = 0;
  while (phone.link.accepting() && opened < 250) phone.host.send(open, static_cast<std::uint32_t>(++opened), 0, std::string("shell:pm list packages -f\0", 26));
  EXPECT_FALSE(phone.link.accepting());
  std::size_t unread = 0;
  for (const auto& t : phone.host.transfers(1 << 20)) unread += t.size();
  // The link is asked before each open, so the last one starts below the mark and can overshoot it
  // by its own answer: an OKAY header, a WRTE header and one payload.
  EXPECT_LE(unread, Link::output_high_water + android::max_payload_limit + 2 * android::header_size);
  // Reading lowers the unread count again, so a host that catches up can go on sending.
  EXPECT_TRUE(phone.link.accepting());
}

TEST(Link, ABrokenStreamRecoversAtATransferThatStartsWithConnect) {
  Phone phone;
  // These 24 bytes pass for a full header whose length word is 0xffffffff, so Link now expects
  // that much payload. The connect below works because, with no session open, a transfer that
  // starts with a CNXN header clears that expectation.
  phone.link.write(std::string(24, '\xff'));  // before any CNXN, and not one: ignored
  EXPECT_TRUE(phone.host.messages().empty());
  phone.host.connect();
  phone.host.messages();
  // A header announcing more than the phone takes breaks the connection.
  phone.host.send(wrte, 1, 1, std::string(android::max_payload_limit + 1, 'x'));
  EXPECT_TRUE(phone.host.messages().empty());
  // No reset comes first: a closed session is enough for Link to take this transfer as the start
  // of a new stream.
  phone.host.connect();
  const auto answer = phone.host.messages();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].command, cnxn);
}

// The cable pulled by the scenario shows once the host has read what got out before it.
TEST(Link, AnUnplugShowsAfterTheLastPartIsReadAndAFreshConnectStartsOver) {
  // The 5 is how many bytes of the command's output get out before the cable is pulled, hence
  // "packa" below.
  Phone phone({}, R"({"packages": [{"name": "com.a.one"}], "unplug": {"pm list packages": 5}})");
  phone.host.connect();
  phone.host.messages();
  phone.host.send(open, 5, 0, std::string("shell:pm list packages\0", 23));
  EXPECT_FALSE(phone.link.unplugged());
  const auto got = phone.host.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].data, "packa");
  // Acknowledges the five bytes. Everything has been read by now, so unplugged() depends on the
  // session alone.
  phone.host.send(okay, 5, got[0].arg0);
  EXPECT_TRUE(phone.link.unplugged());
  EXPECT_EQ(std::ranges::count(phone.events, std::string("unplugged")), 1);
  // Drops the unplugged session, so that the following connect begins with a new one on the same
  // device.
  phone.link.reset();
  phone.host.connect();
  phone.host.send(open, 6, 0, std::string("shell:pm list packages\0", 23));
  const auto again = phone.host.messages();
  // The connect's answer was not drained this time, so CNXN comes before the OKAY and the WRTE.
  // The complete line in that WRTE shows the cut is not repeated.
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[2].data, "package:com.a.one\n");
  EXPECT_FALSE(phone.link.unplugged());
}

TEST(Link, GarbageGoesOutAsItIsInOneTransfer) {
  Phone phone({}, R"({"garbage": ["getprop"]})");
  phone.host.connect();
  phone.host.messages();
  phone.host.send(open, 5, 0, std::string("shell:getprop\0", 14));
  const auto parts = phone.host.transfers(1 << 20);
  // The OKAY has no payload and makes one part; the garbage makes the other.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(le32(parts[0], 0), okay);
  // In these 24 bytes the words at 0 and 20 are both 0xEEEEEEEE, while a header would need
  // 0x11111111 at 20. Link thus takes them as no header, reads no length from them and passes them
  // on whole.
  EXPECT_EQ(parts[1], std::string(android::header_size, '\xEE'));
}

TEST(Descriptors, InterfacesEndpointsAndStringIndexesFollowTheSetup) {
  struct Case {
    const char* setup;
    std::size_t interfaces;
    std::array<unsigned, 3> second;  // class, subclass, protocol of interface 1
  };
  for (const Case& c : {Case{R"({})", 2, {0xff, 0x42, 0x01}}, Case{R"({"interface": "adb-dc"})", 2, {0xdc, 0x02, 0x01}},
                        Case{R"({"interface": "none"})", 1, {}}, Case{R"({"max_packet": 1024})", 2, {0xff, 0x42, 0x01}}}) {
    SCOPED_TRACE(c.setup);
    const auto phone = load_phone_setup(json::parse(c.setup));
    ASSERT_TRUE(phone) << phone.error();
    const std::string config = config_descriptor(*phone);
    // The "| 0" turns the char into an int, so a mismatch prints as a number and not as a
    // character.
    EXPECT_EQ(config[0] | 0, 9);
    // Bytes 2 and 3 hold the total length, low byte first, and byte 4 the number of interfaces.
    EXPECT_EQ(static_cast<unsigned char>(config[2]) | (static_cast<unsigned char>(config[3]) << 8), config.size());
    EXPECT_EQ(static_cast<std::size_t>(config[4]), c.interfaces);
    // Walk the descriptors: lengths chain to the end, and interface 1 has the expected class.
    std::size_t at = 0, endpoints = 0;
    // Stays all zero when there is no interface 1, which is what the empty list in the "none" case
    // compares equal to.
    std::array<unsigned, 3> second{};
    while (at < config.size()) {
      const auto length = static_cast<unsigned char>(config[at]);
      // A descriptor holds at least its length and type bytes. The check also keeps the walk
      // moving: a length of 0 would repeat forever.
      ASSERT_GE(length, 2u);
      ASSERT_LE(at + length, config.size());
      // Type 4 is an interface descriptor, with its number in byte 2 and its class, subclass and
      // protocol in bytes 5 to 7.
      if (config[at + 1] == 0x04 && config[at + 2] == 1)
        second = {static_cast<unsigned char>(config[at + 5]), static_cast<unsigned char>(config[at + 6]), static_cast<unsigned char>(config[at + 7])};
      if (config[at + 1] == 0x05) {
        ++endpoints;
        EXPECT_TRUE(has_endpoint(*phone, static_cast<std::uint8_t>(config[at + 2])));
        // Attribute 2 marks a bulk endpoint. Others are counted but not held to max_packet, which
        // sets the bulk size alone.
        if (config[at + 3] == 0x02) {
          EXPECT_EQ(static_cast<unsigned char>(config[at + 4]) | (static_cast<unsigned char>(config[at + 5]) << 8), phone->max_packet);
        }
      }
      at += length;
    }
    EXPECT_EQ(second, c.second);
    // The MTP interface brings three endpoints and the ADB one two.
    EXPECT_EQ(endpoints, c.interfaces == 2 ? 5u : 3u);
  }
}

TEST(Descriptors, StringsAreUtf16AndAbsentOrFailingOnesAreStalls) {
  auto phone = load_phone_setup(json::parse(R"({"manufacturer": "Ü☃😀", "serial": null})"));
  ASSERT_TRUE(phone);
  const std::string device = device_descriptor(*phone);
  // In a device descriptor byte 14 is the manufacturer's string index and byte 16 the serial
  // number's.
  EXPECT_EQ(device[14] | 0, Layout::manufacturer_index);
  EXPECT_EQ(device[16] | 0, 0) << "a null serial is no string at all";
  // Ten bytes: length and type, then four UTF-16 units, low byte first. The emoji lies beyond
  // U+FFFF and takes two of them, D83D and DE00. The length is explicit because the bytes include
  // NULs.
  EXPECT_EQ(string_descriptor(*phone, Layout::manufacturer_index), std::string("\x0a\x03\xdc\x00\x03\x26\x3d\xd8\x00\xde", 10));
  // String 0 lists the languages instead of holding text; 0x0409 is US English.
  EXPECT_EQ(string_descriptor(*phone, 0), std::string("\x04\x03\x09\x04", 4));
  EXPECT_EQ(string_descriptor(*phone, Layout::serial_index), std::nullopt);
  EXPECT_EQ(string_descriptor(*phone, 9), std::nullopt);
  phone->strings_fail = true;
  // Index 0 is included: with strings failing, even the language list stalls.
  for (std::uint8_t index : {0, 1, 2}) EXPECT_EQ(string_descriptor(*phone, index), std::nullopt);
}

TEST(PhoneSetup, ReadsEveryFieldAndRefusesWhatIsWrong) {
  const auto full = load_phone_setup(json::parse(R"({"vendor": 4660, "product": 22136, "manufacturer": null, "product_name": "P",
      "serial": "S", "strings": "fail", "open": "denied", "claim": "busy", "interface": "adb-dc", "max_payload": 4096,
      "max_packet": 64, "auth": "refuse", "handshake": "okay", "known_keys": "/k", "log": "/l", "events": "/e",
      "scenario": {"props": {"ro.product.model": "M"}}})"));
  ASSERT_TRUE(full) << full.error();
  // The ids are decimal in the JSON, which has no hexadecimal: 4660 is 0x1234 and 22136 is 0x5678.
  EXPECT_EQ(full->vendor, 0x1234);
  EXPECT_EQ(full->product, 0x5678);
  EXPECT_EQ(full->manufacturer, std::nullopt);
  EXPECT_TRUE(full->strings_fail && full->open_denied && full->claim_busy);
  EXPECT_EQ(full->interface, Interface::adb_dc);
  EXPECT_EQ(full->device.auth, android::AuthMode::refuse);
  EXPECT_EQ(full->device.handshake, android::HandshakeMode::okay);
  EXPECT_EQ(full->device.max_payload, 4096u);
  EXPECT_EQ(full->events, "/e");
  EXPECT_EQ(full->state.props.at("ro.product.model"), "M");

  struct Case {
    const char* setup;
    const char* error;
  };
  // Each setup has a single fault, and the error has to name the field at fault. 65536 is one
  // above the range, -1 is not an unsigned number, and true is no word at all.
  for (const Case& c : {Case{R"([])", "must be an object"}, Case{R"({"serail": "x"})", "unknown field \"serail\""},
                        Case{R"({"vendor": 65536})", "\"vendor\""}, Case{R"({"product": -1})", "\"product\""},
                        Case{R"({"serial": 7})", "\"serial\""}, Case{R"({"strings": "maybe"})", "\"strings\""},
                        Case{R"({"open": true})", "\"open\""}, Case{R"({"interface": "mtp"})", "\"interface\""},
                        Case{R"({"max_packet": 100})", "\"max_packet\""}, Case{R"({"auth": "nope"})", "\"auth\""}, Case{R"({"handshake": "mute"})", "\"handshake\""},
                        Case{R"({"max_payload": 10})", "\"max_payload\""}, Case{R"({"log": ""})", "\"log\""},
                        Case{R"({"scenario": {"bogus": 1}})", "scenario:"}}) {
    SCOPED_TRACE(c.setup);
    const auto phone = load_phone_setup(json::parse(c.setup));
    ASSERT_FALSE(phone);
    EXPECT_NE(phone.error().find(c.error), std::string::npos) << phone.error();
  }
  // One byte over the limit of 126. That many UTF-16 units take 252 bytes, 254 with the header,
  // and still fit the descriptor's one-byte length.
  const auto long_serial = load_phone_setup(json{{"serial", std::string(127, 'x')}});
  EXPECT_FALSE(long_serial);
}

}  // namespace
}  // namespace voxtrel::sim::usb
