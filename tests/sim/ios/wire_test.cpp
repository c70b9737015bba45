// The simulator's framing and property-list reading: what it takes from clients must be exact,
// and whatever a client sends past the caps must be refused before anything is allocated.
#include "sim/ios/plist.hpp"
#include "sim/ios/wire.hpp"

#include <gtest/gtest.h>

namespace voxtrel::sim::ios {
namespace {

TEST(MuxWire, MessageCarriesLengthVersionTypeAndTagLittleEndian) {
  const std::string message = encode_mux_message(0x01020304, "abc");
  ASSERT_EQ(message.size(), 19u);
  EXPECT_EQ(message.substr(0, 16), std::string("\x13\0\0\0\x01\0\0\0\x08\0\0\0\x04\x03\x02\x01", 16));
  std::array<unsigned char, 16> header{};
  std::copy_n(message.begin(), 16, header.begin());
  const MuxHeader decoded = decode_mux_header(header);
  EXPECT_EQ(decoded.length, 19u);
  EXPECT_EQ(decoded.version, 1u);
  EXPECT_EQ(decoded.type, mux_plist_type);
  EXPECT_EQ(decoded.tag, 0x01020304u);
  EXPECT_EQ(mux_payload_length(decoded), 3u);
}

TEST(MuxWire, PayloadLengthRefusesShortAndHugeHeaders) {
  const struct {
    std::uint32_t length;
    std::optional<std::uint32_t> payload;
  } cases[] = {{0, std::nullopt}, {15, std::nullopt}, {16, 0u}, {16 + max_mux_message, max_mux_message},
               {17 + max_mux_message, std::nullopt}, {0xffffffffu, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(mux_payload_length({c.length, 1, 8, 0}), c.payload) << c.length;
}

TEST(FrameWire, LengthIsBigEndianAndCapped) {
  EXPECT_EQ(encode_frame("xyz"), std::string("\0\0\0\x03xyz", 7));
  const struct {
    std::array<unsigned char, 4> bytes;
    std::optional<std::uint32_t> length;
  } cases[] = {{{0, 0, 0, 0}, std::nullopt}, {{0, 0, 1, 2}, 258u}, {{0, 0x40, 0, 0}, max_frame}, {{0, 0x40, 0, 1}, std::nullopt},
               {{0xff, 0xff, 0xff, 0xff}, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(decode_frame_length(c.bytes), c.length);
}

TEST(FrameWire, PortNumbersAreByteSwapped) {
  EXPECT_EQ(swap_port(32498), 62078);
  EXPECT_EQ(swap_port(62078), 32498);
  EXPECT_EQ(swap_port(0x3412), 0x1234);
  // Only the low 16 bits carry the port.
  EXPECT_EQ(swap_port(0xabcd3412ull), 0x1234);
}

TEST(PlistParsing, ReadsBothFormsAndOnlyDictionaries) {
  Dict request;
  request.text("Request", "GetValue").uint("Port", 62078).data("Blob", std::string("\0\x01", 2));
  for (const auto form : {PlistForm::xml, PlistForm::binary}) {
    const Plist parsed = parse_dict(serialize(request.get(), form));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(get_string(parsed.get(), "Request"), "GetValue");
    EXPECT_EQ(get_uint(parsed.get(), "Port"), 62078u);
    EXPECT_EQ(get_data(parsed.get(), "Blob"), std::string("\0\x01", 2));
    // A key of another type reads as missing, never as a converted value.
    EXPECT_EQ(get_string(parsed.get(), "Port"), std::nullopt);
    EXPECT_EQ(get_uint(parsed.get(), "Request"), std::nullopt);
  }
  Plist array(plist_new_array());
  const std::string not_dicts[] = {"", "garbage", "bplist00", serialize(array.get(), PlistForm::xml),
                                   serialize(array.get(), PlistForm::binary)};
  for (const auto& bytes : not_dicts) EXPECT_FALSE(parse_dict(bytes)) << bytes;
}

TEST(PlistParsing, DictionaryKeepsInsertionOrder) {
  Dict reply;
  reply.text("Status", "BrowsingApplications").uint("CurrentIndex", 0).text("A", "z");
  const std::string xml = serialize(reply.get(), PlistForm::xml);
  EXPECT_LT(xml.find("Status"), xml.find("CurrentIndex"));
  EXPECT_LT(xml.find("CurrentIndex"), xml.find("<key>A</key>"));
}

}  // namespace
}  // namespace voxtrel::sim::ios
