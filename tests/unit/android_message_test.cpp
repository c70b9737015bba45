#include <gtest/gtest.h>

#include "android/usb/message.hpp"

namespace voxtrel::android {
namespace {

// A header whose fields are set one by one, to build broken ones too.
std::string raw_header(std::uint32_t command, std::uint32_t data_length, std::uint32_t data_check,
                       std::uint32_t magic) {
  std::string out;
  for (std::uint32_t word : {command, 7u, 9u, data_length, data_check, magic})
    for (int i = 0; i < 4; ++i) out += static_cast<char>((word >> (8 * i)) & 0xFF);
  return out;
}

voxtrel::Result<Header> decode(const std::string& bytes) {
  return decode_header(std::span<const char, HEADER_SIZE>(bytes.data(), HEADER_SIZE));
}

TEST(AndroidMessage, HeadersAreLittleEndianWordsWithSumAndMagic) {
  // 0xFF bytes catch a sum taken over signed chars.
  std::string payload = "host::\xff\x01";
  std::string bytes = encode_header({CNXN, PROTOCOL_VERSION, MAX_PAYLOAD, payload});
  EXPECT_EQ(bytes, std::string("CNXN"
                               "\x00\x00\x00\x01"
                               "\x00\x00\x10\x00"
                               "\x08\x00\x00\x00"
                               "\x32\x03\x00\x00"
                               "\xbc\xb1\xa7\xb1",
                               24));
  EXPECT_EQ(encode_header({OKAY, 0, 0, ""}).substr(12), std::string("\0\0\0\0\0\0\0\0\xb0\xb4\xbe\xa6", 12));
}

TEST(AndroidMessage, DecodedHeadersGiveBackWhatWasEncoded) {
  const Message messages[] = {
      {CNXN, PROTOCOL_VERSION, MAX_PAYLOAD, "host::features=shell_v2"},
      {AUTH, AUTH_SIGNATURE, 0, std::string(256, '\xee')},
      {OPEN, 0xFFFFFFFF, 0, "shell:pm list packages"},
      {OKAY, 1, 2, ""},
      {WRTE, 3, 4, std::string(MAX_PAYLOAD, '\xff')},
      {CLSE, 5, 6, ""},
      {STLS, 0x01000000, 0, ""},
  };
  for (const auto& m : messages) {
    auto header = decode(encode_header(m));
    ASSERT_TRUE(header) << command_name(m.command) << ": " << header.error();
    EXPECT_EQ(*header, (Header{m.command, m.arg0, m.arg1, static_cast<std::uint32_t>(m.payload.size()),
                               payload_check(m.payload), m.command ^ 0xFFFFFFFF}));
    EXPECT_TRUE(check_payload(*header, m.payload)) << command_name(m.command);
  }
  // The largest payload's sum: 1048576 × 255 still fits in 32 bits.
  EXPECT_EQ(payload_check(std::string(MAX_PAYLOAD, '\xff')), 267386880u);
}

TEST(AndroidMessage, BrokenHeadersFailWithTheirOwnText) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {raw_header(0x434e584e, 0, 0, 0x434e584e ^ 0xFFFFFFFF), "Conversion error"},
      {raw_header(0, 0, 0, 0xFFFFFFFF), "Conversion error"},
      // Order: the command is checked before the length, the length before the magic.
      {raw_header(0x12345678, MAX_PAYLOAD + 1, 0, 0), "Conversion error"},
      {raw_header(WRTE, MAX_PAYLOAD + 1, 0, 0),
       "ADB request failed - received message payload of 1048577 bytes, more than the maximum of 1048576"},
      {raw_header(WRTE, 0xFFFFFFFF, 0, WRTE ^ 0xFFFFFFFF),
       "ADB request failed - received message payload of 4294967295 bytes, more than the maximum of 1048576"},
      {raw_header(OKAY, 0, 0, OKAY), "Invalid integrity. Expected CRC32 2797515952, got 1497451343"},
      {raw_header(CLSE, 0, 0, 0), "Invalid integrity. Expected CRC32 3131880380, got 0"},
  };
  for (const auto& c : cases) {
    auto header = decode(c.bytes);
    ASSERT_FALSE(header) << c.error;
    EXPECT_EQ(header.error(), c.error);
  }
}

TEST(AndroidMessage, PayloadsMustMatchTheHeader) {
  auto header = *decode(encode_header({WRTE, 1, 2, "abc"}));  // sum 294
  struct Case {
    std::string payload;
    voxtrel::Result<void> expected;
  };
  const Case cases[] = {
      {"abc", {}},
      {"cba", {}},  // a byte sum cannot see order; the phone's check is no stronger
      {"abd", std::unexpected("Invalid integrity. Expected CRC32 295, got 294")},
      {std::string("\xff\x00\x00", 3), std::unexpected("Invalid integrity. Expected CRC32 255, got 294")},
      {"ab", std::unexpected("ADB payload of 2 bytes, the header announced 3")},
  };
  for (const auto& c : cases) EXPECT_EQ(check_payload(header, c.payload), c.expected) << c.payload;
}

TEST(AndroidMessage, PayloadOfExactlyTheMaximumIsAccepted) {
  std::string payload(MAX_PAYLOAD, 'x');
  auto header = decode(encode_header({WRTE, 1, 2, payload}));
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->data_length, MAX_PAYLOAD);
  EXPECT_TRUE(check_payload(*header, payload));
}

TEST(AndroidMessage, NamesCommandsForMessages) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {CNXN, "CNXN"}, {AUTH, "AUTH"}, {OPEN, "OPEN"},       {OKAY, "OKAY"},
      {WRTE, "WRTE"}, {CLSE, "CLSE"}, {STLS, "STLS"},       {0, "0x00000000"},
      {0x434e584e, "0x434e584e"},     {0xDEADBEEF, "0xdeadbeef"},
  };
  for (const auto& [command, name] : cases) EXPECT_EQ(command_name(command), name);
}

}  // namespace
}  // namespace voxtrel::android
