// voxtrel-usb-probe: a small libusb host for checking the simulated phones from a test. Prints
// one JSON object a line for every device libusb lists, in its order: ids, strings, whether it
// opens and its ADB interface claims; with --connect N it also connects N times over ADB
// (CNXN out, the answer in) and tells the size of every IN transfer it took.
#include <libusb.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;

// Applies to each bulk transfer separately, so an exchange of several transfers may take longer in
// total.
constexpr unsigned timeout_ms = 5000;  // a safety net against a hung simulator, not a measurement

// With connects at 0 the ADB interface is still claimed once, but nothing is sent over it.
// read_size is the capacity offered to each IN transfer. main accepts 0 to 16 connects and 1 byte
// to 1 MiB.
struct Options {
  int connects = 0;
  int read_size = 64 * 1024;
};

// Keeps three outcomes apart for the test: null when the descriptor names no string (index 0), "!"
// plus the libusb error name when the request fails, and otherwise the text, in which libusb puts
// "?" for characters outside ASCII.
json string_field(libusb_device_handle* handle, std::uint8_t index) {
  if (index == 0) return nullptr;
  unsigned char text[256];
  const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
  if (n < 0) return std::string("!") + libusb_error_name(n);
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

// A number of -1 means no ADB interface was found; the endpoint addresses mean something only when
// it is 0 or more.
struct AdbInterface {
  int number = -1;
  std::uint8_t in = 0, out = 0;
};

// Matches class 0xFF, subclass 0x42, protocol 1 in the first alternate setting. A phone set up as
// "adb-dc" therefore counts as having no ADB interface here, just like one whose configuration
// cannot be read.
AdbInterface find_adb(libusb_device* device) {
  AdbInterface found;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return found;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
    if (alt.bInterfaceClass != 0xff || alt.bInterfaceSubClass != 0x42 || alt.bInterfaceProtocol != 1) continue;
    found.number = alt.bInterfaceNumber;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      // Bit 7 of an endpoint address is its direction: 0x81 is an IN endpoint, 0x01 an OUT one.
      const std::uint8_t address = alt.endpoint[e].bEndpointAddress;
      ((address & 0x80) ? found.in : found.out) = address;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

// Least significant byte first, as ADB headers are: 0x01000001 goes out as 01 00 00 01.
void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The caller must have four bytes there. The top byte is made unsigned before its shift because
// 0x80 and above would reach the sign bit of an int.
std::uint32_t le32(const unsigned char* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// One ADB handshake's first exchange: CNXN as a header transfer and a payload transfer, then
// IN transfers until the answer's header and payload are in.
json connect(libusb_device_handle* handle, const AdbInterface& adb, int read_size) {
  json result = json::object();
  // The length is given because the closing NUL is part of the payload; without it the string
  // would end at "host::".
  const std::string payload("host::\0", 7);
  std::string header;
  constexpr std::uint32_t cnxn = 0x4e584e43;
  // The 24-byte header is six words: command, protocol version, largest payload this host takes,
  // payload length (7 here), checksum and the command's complement.
  put32(header, cnxn);
  put32(header, 0x01000001);
  put32(header, 256 * 1024);
  put32(header, static_cast<std::uint32_t>(payload.size()));
  put32(header, 0);
  put32(header, cnxn ^ 0xffffffffu);
  // libusb takes one non-const buffer type for both directions; an OUT transfer does not write to
  // it, which makes the const_cast harmless.
  for (const std::string* part : {static_cast<const std::string*>(&header), &payload}) {
    int sent = 0;
    const int rc = libusb_bulk_transfer(handle, adb.out, reinterpret_cast<unsigned char*>(const_cast<char*>(part->data())),
                                        static_cast<int>(part->size()), &sent, timeout_ms);
    if (rc != 0) return {{"error", std::string("write: ") + libusb_error_name(rc)}};
  }
  std::string in;
  json sizes = json::array();
  auto buffer = std::make_unique<unsigned char[]>(static_cast<std::size_t>(read_size));
  // The length word at offset 12 is read once 24 bytes are in, which the first test ensures. An
  // answer announcing 100 bytes keeps the loop going until 124 have arrived.
  while (in.size() < 24 || in.size() < 24 + le32(reinterpret_cast<const unsigned char*>(in.data()) + 12)) {
    int got = 0;
    const int rc = libusb_bulk_transfer(handle, adb.in, buffer.get(), read_size, &got, timeout_ms);
    if (rc != 0) return {{"error", std::string("read: ") + libusb_error_name(rc)}, {"in", sizes}};
    sizes.push_back(got);
    in.append(reinterpret_cast<char*>(buffer.get()), static_cast<std::size_t>(got));
    // Ends the loop at the 65th transfer, complete answer or not. With a read size of 1 that is
    // the header and 41 payload bytes.
    if (sizes.size() > 64) break;
  }
  result["in"] = sizes;
  // The command word reads as text in stream order, so a connect answer shows as "CNXN".
  result["command"] = in.substr(0, 4);
  return result;
}

// Ids and the interface number are gathered before opening, so a device that refuses to open still
// gets a line with them; it then lacks the strings and the claim.
json probe(libusb_device* device, const Options& options) {
  libusb_device_descriptor descriptor{};
  libusb_get_device_descriptor(device, &descriptor);
  json line = {{"bus", libusb_get_bus_number(device)},
               {"address", libusb_get_device_address(device)},
               {"vendor", descriptor.idVendor},
               {"product", descriptor.idProduct}};
  const AdbInterface adb = find_adb(device);
  line["adb_interface"] = adb.number >= 0 ? json(adb.number) : json(nullptr);
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  line["open"] = opened == 0 ? "ok" : libusb_error_name(opened);
  if (opened != 0) return line;
  line["manufacturer"] = string_field(handle, descriptor.iManufacturer);
  line["product_name"] = string_field(handle, descriptor.iProduct);
  line["serial"] = string_field(handle, descriptor.iSerialNumber);
  if (adb.number >= 0) {
    json connections = json::array();
    // The first round runs even with no connects, to report whether the claim works. With 3 there
    // are three rounds of claim, connect and release.
    for (int i = 0; i == 0 || i < options.connects; ++i) {
      const int claimed = libusb_claim_interface(handle, adb.number);
      line["claim"] = claimed == 0 ? "ok" : libusb_error_name(claimed);
      if (claimed != 0) break;
      if (options.connects > 0) connections.push_back(connect(handle, adb, options.read_size));
      libusb_release_interface(handle, adb.number);
    }
    if (options.connects > 0) line["connections"] = connections;
  }
  libusb_close(handle);
  return line;
}

// The whole text must be a number, so "12x" is refused. A number outside the range is stored in
// out all the same; main exits on false and does not use it.
bool number(std::string_view text, int& out, int low, int high) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    // The extra step skips the value just read. A missing or refused value falls through to the
    // usage message.
    if (arg == "--connect" && has_value && number(argv[i + 1], options.connects, 0, 16)) ++i;
    else if (arg == "--read-size" && has_value && number(argv[i + 1], options.read_size, 1, 1 << 20)) ++i;
    else {
      std::cerr << "usage: voxtrel-usb-probe [--connect N] [--read-size BYTES]\n";
      return 2;
    }
  }
  libusb_context* context = nullptr;
  if (const int rc = libusb_init(&context); rc != 0) {
    std::cerr << "voxtrel-usb-probe: libusb_init: " << libusb_error_name(rc) << "\n";
    return 1;
  }
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(context, &devices);
  for (ssize_t i = 0; i < count; ++i) std::cout << probe(devices[i], options).dump() << std::endl;
  // A negative count is an error code with no list to free. The 1 also drops the list's reference
  // to each device.
  if (count >= 0) libusb_free_device_list(devices, 1);
  libusb_exit(context);
  return count < 0 ? 1 : 0;
}
