#include <gtest/gtest.h>

#include <array>

#include "ios/mux_protocol.hpp"
#include "ios/plist.hpp"

namespace voxtrel::ios {
namespace {

plist::Node parsed(std::string_view xml) {
  auto node = plist::parse_dict(xml);
  EXPECT_TRUE(node) << err(node.error());
  return node ? std::move(*node) : plist::new_dict();
}

std::string dict_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + std::string(body) +
         "</dict></plist>";
}

TEST(IosMux, FramesRequestsWithTheirHeader) {
  std::string frame = mux_frame(7, "abc");
  ASSERT_EQ(frame.size(), 19u);
  EXPECT_EQ(frame.substr(0, 16), std::string("\x13\0\0\0\x01\0\0\0\x08\0\0\0\x07\0\0\0", 16));
  EXPECT_EQ(frame.substr(16), "abc");
  std::array<char, 16> header{};
  std::copy_n(frame.data(), 16, header.data());
  EXPECT_EQ(mux_payload_length(header), 3u);
  header[0] = 15;
  EXPECT_EQ(err(mux_payload_length(header).error()), "Socket(\"usbmuxd message shorter than its header\")");
  header[0] = 0, header[3] = 0x7F;
  EXPECT_FALSE(mux_payload_length(header));
}

TEST(IosMux, WritesTheRequestsKeysInOrder) {
  EXPECT_EQ(swapped_port(62078), 32498);
  std::string connect = connect_request(5, 62078);
  EXPECT_TRUE(connect.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC"));
  auto c = connect.find("<key>MessageType</key>"), d = connect.find("<key>DeviceID</key>"),
       p = connect.find("<key>PortNumber</key>");
  EXPECT_TRUE(c < d && d < p && p != std::string::npos) << connect;
  EXPECT_NE(connect.find("<integer>32498</integer>"), std::string::npos);
  auto list = parsed(list_devices_request());
  EXPECT_EQ(plist::string_at(list.get(), "MessageType"), "ListDevices");
  EXPECT_EQ(plist::uint_at(list.get(), "kLibUSBMuxVersion"), 3u);
  auto pair = parsed(read_pair_record_request("00008030-001A"));
  EXPECT_EQ(plist::string_at(pair.get(), "PairRecordID"), "00008030-001A");
}

TEST(IosMux, ReadsDeviceEntriesAndDropsNetworkOnesWithoutAnAddress) {
  auto entry = [](int id, const char* type, const char* udid, const char* extra = "") {
    return "<dict><key>DeviceID</key><integer>" + std::to_string(id) +
           "</integer><key>Properties</key><dict><key>ConnectionType</key><string>" + type +
           "</string><key>SerialNumber</key><string>" + udid + "</string>" + extra + "</dict></dict>";
  };
  // 16-byte IPv4 socket address 10.0.0.7, base64.
  const char* ipv4 = "<key>NetworkAddress</key><data>EAIAAAoAAAcAAAAAAAAAAA==</data>";
  auto reply = parsed(dict_xml("<key>DeviceList</key><array>" + entry(3, "USB", "A") + entry(4, "Network", "B") +
                               entry(5, "Network", "A", ipv4) + entry(6, "Wireless", "C") + "</array>"));
  auto devices = parse_device_list(reply.get());
  ASSERT_TRUE(devices) << err(devices.error());
  EXPECT_EQ(*devices, (std::vector<MuxDevice>{{"A", 3, ConnectionType::usb, ""},
                                              {"A", 5, ConnectionType::network, "10.0.0.7"},
                                              {"C", 6, ConnectionType::other, "Wireless"}}));
  EXPECT_TRUE(parse_device_list(parsed(dict_xml("<key>DeviceList</key><array/>")).get())->empty());

  const std::pair<std::string, std::string> broken[] = {
      {dict_xml(""), "Plist(\"missing DeviceList\")"},
      {dict_xml("<key>DeviceList</key><array><dict><key>Properties</key><dict/></dict></array>"),
       "Plist(\"a device entry has no DeviceID\")"},
      {dict_xml("<key>DeviceList</key><array><dict><key>DeviceID</key><integer>1</integer><key>Properties</key>"
                "<dict><key>ConnectionType</key><string>USB</string></dict></dict></array>"),
       "Plist(\"a device entry has no SerialNumber\")"},
      {dict_xml("<key>DeviceList</key><array><dict><key>DeviceID</key><string>1</string></dict></array>"),
       "Plist(\"a device entry has no DeviceID\")"},
  };
  for (const auto& [xml, text] : broken) EXPECT_EQ(err(parse_device_list(parsed(xml).get()).error()), text) << xml;
}

TEST(IosMux, ReadsConnectResults) {
  const std::pair<const char*, const char*> cases[] = {
      {"<key>Number</key><integer>1</integer>", "Usbmuxd(BadCommand)"},
      {"<key>Number</key><integer>2</integer>", "Usbmuxd(BadDevice)"},
      {"<key>Number</key><integer>3</integer>", "Usbmuxd(ConnectionRefused)"},
      {"<key>Number</key><integer>6</integer>", "Usbmuxd(BadVersion)"},
      {"<key>Number</key><integer>5</integer>", "UnexpectedResponse(\"unknown usbmuxd connect error code\")"},
      {"<key>Number</key><string>0</string>", "UnexpectedResponse(\"missing Number field in usbmuxd connect response\")"},
  };
  EXPECT_TRUE(connect_result(parsed(dict_xml("<key>Number</key><integer>0</integer>")).get()));
  for (const auto& [body, text] : cases) EXPECT_EQ(err(connect_result(parsed(dict_xml(body)).get()).error()), text);
}

TEST(IosPlist, ReadsXmlAndBinaryAndRequiresADictionary) {
  auto d = plist::new_dict();
  plist::set_string(d.get(), "Error", "InvalidHostID");
  char* binary = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(d.get(), &binary, &length);
  std::string bytes(binary, length);
  plist_to_bin_free(binary);
  ASSERT_TRUE(bytes.starts_with("bplist00"));
  auto back = plist::parse_dict(bytes);
  ASSERT_TRUE(back);
  auto reported = plist::error_of(back->get());
  ASSERT_TRUE(reported);
  EXPECT_EQ(err(map_device_error(*reported)), "InvalidHostID");

  EXPECT_EQ(err(plist::parse_dict("not a plist").error()), "Plist(\"not a property list\")");
  EXPECT_EQ(err(plist::parse_dict("<plist version=\"1.0\"><array/></plist>").error()),
            "Plist(\"the top level is not a dictionary\")");
  EXPECT_EQ(err(plist::parse_dict("").error()), "Plist(\"not a property list\")");
  auto coded = parsed(dict_xml("<key>Error</key><integer>-402653103</integer><key>ErrorString</key><string>DeviceLocked</string>"));
  EXPECT_EQ(err(map_device_error(*plist::error_of(coded.get()))), "DeviceLocked");
}

}  // namespace
}  // namespace voxtrel::ios
