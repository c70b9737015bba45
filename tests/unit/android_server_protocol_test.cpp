#include <gtest/gtest.h>

#include "android/server/protocol.hpp"
#include "fake_adb_server.hpp"

namespace voxtrel::android {
namespace {

constexpr auto packet = test_support::shell_v2_packet;

using Devices = std::vector<ServerDevice>;

TEST(AndroidServerProtocol, FramesRequestsWithFourHexDigits) {
  EXPECT_EQ(frame_request("host:devices"), "000chost:devices");
  EXPECT_EQ(frame_request(std::string(0xFFFF, 'x'))->substr(0, 4), "ffff");
  EXPECT_EQ(frame_request(std::string(0x10000, 'x')).error(), "ADB request too long: 65536 bytes, at most 65535");
  EXPECT_EQ(read_hex_length("00Fe"), 0xFE);
  EXPECT_EQ(read_hex_length("00g1"), std::nullopt);
}

TEST(AndroidServerProtocol, ReadsDeviceLists) {
  struct Case {
    std::string data;
    voxtrel::Result<Devices> expected;
  };
  const Case cases[] = {
      {"", Devices{}},
      {"R58M\tdevice\n", Devices{{"R58M", DeviceState::ready}}},
      {"\nA\tunauthorized\n\nB\tAUTHORIZING\n127.0.0.1:5601\toffline\nC\tDevice",
       Devices{{"A", DeviceState::unauthorized},
               {"B", DeviceState::unauthorized},
               {"127.0.0.1:5601", DeviceState::unusable},
               {"C", DeviceState::ready}}},
      {"A\trecovery\nB\tno_perm_x\n", std::unexpected("Unknown device state no_perm_x")},
      {"A\tdevice extra\n", std::unexpected("Regex parsing error: missing field")},
      {"A device\n", std::unexpected("Regex parsing error: missing field")},
      {"A\t\n", std::unexpected("Regex parsing error: missing field")},
      {"\tdevice\n", std::unexpected("Regex parsing error: missing field")},
      {"A\tdevice\r\n", std::unexpected("Regex parsing error: missing field")},
      {"A\tdevice\tusb:1-1\n", std::unexpected("Regex parsing error: missing field")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device_list(c.data), c.expected) << c.data;
  for (const char* word : {"offline", "connecting", "noperm", "detached", "bootloader", "host", "recovery",
                           "sideload", "rescue"})
    EXPECT_EQ(parse_device_list(std::string("S\t") + word), (Devices{{"S", DeviceState::unusable}})) << word;
}

TEST(AndroidServerProtocol, FindsShellV2AmongTheFeatures) {
  EXPECT_TRUE(has_shell_v2("cmd,shell_v2,stat_v2"));
  EXPECT_TRUE(has_shell_v2("shell_v2"));
  EXPECT_FALSE(has_shell_v2("cmd,shell_v2x,stat_v2"));
  EXPECT_FALSE(has_shell_v2(""));
}

TEST(AndroidServerProtocol, ShellV2PacketsMergeBothStreamsInArrivalOrder) {
  std::string stream = packet(1, "out1 ") + packet(2, "err ") + packet(1, "") + packet(1, "out2") +
                       packet(3, "\x01") + packet(3, "");
  // Byte by byte and whole must read the same.
  ShellV2Reader whole, bytewise;
  ASSERT_TRUE(whole.feed(stream));
  for (char c : stream) ASSERT_TRUE(bytewise.feed(std::string_view(&c, 1)));
  EXPECT_EQ(whole.output(), "out1 err out2");
  EXPECT_EQ(bytewise.output(), "out1 err out2");

  ShellV2Reader cut;
  ASSERT_TRUE(cut.feed(packet(1, "abcdef").substr(0, 8)));
  EXPECT_EQ(cut.output(), "abc");  // the stream's end keeps what arrived
}

TEST(AndroidServerProtocol, ShellV2RefusesImpossiblePackets) {
  ShellV2Reader exit_too_long;
  EXPECT_EQ(exit_too_long.feed(packet(1, "x") + packet(3, "ab")).error(),
            "Spurious exit status packet with size of 2 (should be 1)");
  for (char kind : {0, 4, 5, 9}) {
    ShellV2Reader reader;
    EXPECT_EQ(reader.feed(packet(kind, "x")).error(), "Invalid channel") << int(kind);
  }
}

}  // namespace
}  // namespace voxtrel::android
