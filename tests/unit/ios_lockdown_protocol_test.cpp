#include <gtest/gtest.h>

#include <array>

#include "ios/lockdown_protocol.hpp"

namespace voxtrel::ios {
namespace {

std::string dict_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + std::string(body) + "</dict></plist>";
}

TEST(IosLockdownProtocol, FramesCarryTheirLengthBigEndianWithinTheCap) {
  std::string framed = frame("abc");
  EXPECT_EQ(framed, std::string("\0\0\0\x03" "abc", 7));
  const std::pair<std::array<char, 4>, std::optional<std::size_t>> cases[] = {
      {{0, 0, 0, 3}, 3},
      {{0, 0, 1, 0}, 256},
      {{1, 0, 0, 0}, std::size_t{16} << 20},  // exactly the cap
      {{1, 0, 0, 1}, std::nullopt},
      {{'\xff', '\xff', '\xff', '\xff'}, std::nullopt},
  };
  for (const auto& [header, length] : cases) {
    auto read = frame_length(header);
    if (length) {
      EXPECT_EQ(read, *length);
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(err(read.error()).starts_with("Socket(\"message of ")) << err(read.error());
    }
  }
}

TEST(IosLockdownProtocol, ReadsTheFieldsOfLockdownsAnswers) {
  struct Case {
    std::string body;
    std::string port;     // service_port: "port tls" or the error
    std::string session;  // session_started: "ok" or the error
  };
  const Case cases[] = {
      {"<key>Port</key><integer>49152</integer><key>EnableServiceSSL</key><true/>", "49152 1",
       "UnexpectedResponse(\"missing EnableSessionSSL in StartSession response\")"},
      {"<key>Port</key><integer>65535</integer>", "65535 0", "UnexpectedResponse(\"missing EnableSessionSSL in StartSession response\")"},
      {"<key>Port</key><string>49152</string><key>EnableSessionSSL</key><true/>",
       "UnexpectedResponse(\"Port is not an unsigned integer in StartService response\")", "ok"},
      {"<key>EnableSessionSSL</key><false/>", "UnexpectedResponse(\"missing Port in StartService response\")",
       "UnexpectedResponse(\"EnableSessionSSL is false in StartSession response\")"},
  };
  for (const auto& c : cases) {
    auto reply = read_reply(dict_xml(c.body));
    ASSERT_TRUE(reply) << c.body;
    auto port = service_port(reply->get());
    EXPECT_EQ(port ? std::to_string(port->port) + " " + std::to_string(port->tls) : err(port.error()), c.port) << c.body;
    auto session = session_started(reply->get());
    EXPECT_EQ(session ? std::string("ok") : err(session.error()), c.session) << c.body;
  }
  auto refused = read_reply(dict_xml("<key>Error</key><string>InvalidHostID</string>"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(err(refused.error()), "InvalidHostID");
  auto value = read_reply(dict_xml("<key>Value</key><string>17.4</string>"));
  ASSERT_TRUE(value);
  auto copied = reply_value(value->get());
  ASSERT_TRUE(copied);
  EXPECT_EQ(plist_get_node_type(copied->get()), PLIST_STRING);
  auto empty = plist::new_dict();
  EXPECT_EQ(err(reply_value(empty.get()).error()), "UnexpectedResponse(\"missing Value in GetValue response\")");
}

}  // namespace
}  // namespace voxtrel::ios
