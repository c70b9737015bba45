// The direct USB route over libusb: finding phones with an ADB interface, claiming one, and an
// authenticated ADB connection over its two bulk endpoints.
#include "android/usb/usb.hpp"

#include <libusb.h>

#include <optional>

#include "android/ids.hpp"
#include "android/usb/connection.hpp"
#include "android/usb/key.hpp"

namespace voxtrel::android {

namespace {

std::string usb_error(int code) { return "USB Error: " + std::string(libusb_strerror(code)); }

struct ContextCloser {
  void operator()(libusb_context* c) const { libusb_exit(c); }
};
using Context = std::unique_ptr<libusb_context, ContextCloser>;

struct HandleCloser {
  void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
using Handle = std::unique_ptr<libusb_device_handle, HandleCloser>;

struct ListFreer {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, ListFreer>;

struct ConfigFreer {
  void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
using Config = std::unique_ptr<libusb_config_descriptor, ConfigFreer>;

Result<Context> new_context() {
  libusb_context* raw = nullptr;
  if (int rc = libusb_init(&raw); rc != 0) return std::unexpected(usb_error(rc));
  return Context(raw);
}

Result<std::pair<DeviceList, std::size_t>> all_devices(libusb_context* context) {
  libusb_device** raw = nullptr;
  ssize_t n = libusb_get_device_list(context, &raw);
  if (n < 0) return std::unexpected(usb_error(static_cast<int>(n)));
  return std::pair{DeviceList(raw), static_cast<std::size_t>(n)};
}

bool is_adb(const libusb_interface_descriptor& s, bool either_signature) {
  if (s.bInterfaceProtocol != 0x01) return false;
  if (s.bInterfaceClass == 0xFF && s.bInterfaceSubClass == 0x42) return true;
  return either_signature && s.bInterfaceClass == 0xDC && s.bInterfaceSubClass == 0x02;
}

// Visits every alternate setting of every interface of every configuration until `visit` says stop.
template <class Visit>
void each_setting(libusb_device* device, const libusb_device_descriptor& d, Visit visit) {
  for (std::uint8_t c = 0; c < d.bNumConfigurations; ++c) {
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_config_descriptor(device, c, &raw) != 0) continue;
    Config config(raw);
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& interface = config->interface[i];
      for (int a = 0; a < interface.num_altsetting; ++a)
        if (visit(*config, interface.altsetting[a])) return;
    }
  }
}

// A string descriptor as ASCII; none when the device names none or it cannot be read.
std::optional<std::string> string_of(libusb_device_handle* handle, std::uint8_t index) {
  if (index == 0) return std::nullopt;
  unsigned char text[256];
  int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
  if (n < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

std::string string_or_unknown(libusb_device_handle* handle, std::uint8_t index) {
  return string_of(handle, index).value_or("Unknown");
}

// The serial number as an identifier carries it: none when it has none that fits.
std::optional<std::string> id_serial(const std::optional<std::string>& serial) {
  return serial && fits_in_id(*serial) ? serial : std::nullopt;
}

class UsbTransport final : public AdbTransport {
 public:
  UsbTransport(libusb_device_handle* handle, std::uint8_t in, std::uint8_t out, std::size_t packet)
      : handle_(handle), in_(in), out_(out), packet_(packet) {}

  Result<void> write(std::string_view bytes, std::chrono::milliseconds limit) override {
    // libusb wants a mutable buffer for both directions; it does not write to an OUT one.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    int sent = 0;
    int rc = libusb_bulk_transfer(handle_, out_, data, static_cast<int>(bytes.size()), &sent, timeout(limit));
    if (rc != 0) return std::unexpected(usb_error(rc));
    if (static_cast<std::size_t>(sent) != bytes.size()) return std::unexpected(usb_error(LIBUSB_ERROR_IO));
    return {};
  }

  Result<std::size_t> read(std::span<char> into, std::chrono::milliseconds limit) override {
    // The whole limit is one transfer's, so a quiet phone is waited for as long as the caller
    // says; empty transfers in between carry nothing and do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int got = 0;
      int rc = libusb_bulk_transfer(handle_, in_, reinterpret_cast<unsigned char*>(into.data()),
                                    static_cast<int>(into.size()), &got, timeout(limit));
      if (got > 0) return static_cast<std::size_t>(got);
      if (rc != 0) return std::unexpected(usb_error(rc));
      limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (limit.count() <= 0) return std::unexpected(std::string(USB_TIMED_OUT));
    }
  }

  std::size_t max_packet_size() const override { return packet_; }

 private:
  static unsigned timeout(std::chrono::milliseconds limit) {
    return limit.count() <= 0 ? 1u : static_cast<unsigned>(limit.count());  // 0 would mean "no limit"
  }
  libusb_device_handle* handle_;
  std::uint8_t in_, out_;
  std::size_t packet_;
};

struct AdbEndpoints {
  int interface = -1;
  int alternate = 0;
  std::uint8_t in = 0, out = 0;
  std::size_t packet = 512;
};

// The first class FF, subclass 42, protocol 01 interface with exactly one bulk IN and one bulk OUT.
std::optional<AdbEndpoints> find_endpoints(libusb_device* device, const libusb_device_descriptor& d) {
  std::optional<AdbEndpoints> found;
  each_setting(device, d, [&](const libusb_config_descriptor&, const libusb_interface_descriptor& s) {
    if (!is_adb(s, false)) return false;
    AdbEndpoints e{s.bInterfaceNumber, s.bAlternateSetting};
    int ins = 0, outs = 0;
    for (int i = 0; i < s.bNumEndpoints; ++i) {
      const auto& ep = s.endpoint[i];
      if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
        ++ins;
        e.in = ep.bEndpointAddress;
      } else {
        ++outs;
        e.out = ep.bEndpointAddress;
        if (ep.wMaxPacketSize > 0) e.packet = ep.wMaxPacketSize;
      }
    }
    if (ins != 1 || outs != 1) return false;
    found = e;
    return true;
  });
  return found;
}

}  // namespace

// Dropping it releases the interface first, then closes the device, then the USB context.
class UsbConnection {
 public:
  Context context;
  Handle handle;
  int interface = -1;
  std::optional<AdbConnection> adb;

  ~UsbConnection() {
    adb.reset();
    if (handle && interface >= 0) libusb_release_interface(handle.get(), interface);
  }
};

void UsbConnectionCloser::operator()(UsbConnection* connection) const { delete connection; }

Result<std::vector<UsbAdbDevice>> scan_usb() {
  auto context = new_context();
  if (!context) return std::unexpected(context.error());
  auto devices = all_devices(context->get());
  if (!devices) return std::unexpected(devices.error());
  std::vector<UsbAdbDevice> found;
  for (std::size_t i = 0; i < devices->second; ++i) {
    libusb_device* device = devices->first.get()[i];
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(device, &d) != 0) continue;
    bool adb = false;
    each_setting(device, d, [&](const libusb_config_descriptor&, const libusb_interface_descriptor& s) {
      return adb = is_adb(s, true);
    });
    if (!adb) continue;
    UsbAdbDevice entry{d.idVendor, d.idProduct, "Unknown device", std::nullopt};
    libusb_device_handle* raw = nullptr;
    if (libusb_open(device, &raw) == 0) {
      Handle handle(raw);
      entry.description =
          string_or_unknown(handle.get(), d.iManufacturer) + " " + string_or_unknown(handle.get(), d.iProduct);
      entry.serial = string_of(handle.get(), d.iSerialNumber);
    }
    found.push_back(std::move(entry));
  }
  return found;
}

Result<std::filesystem::path> key_path() { return key_path_from_env(); }

std::expected<UsbHandle, UsbConnectError> usb_connect(std::uint16_t vendor_id, std::uint16_t product_id,
                                                      const std::optional<std::string>& serial,
                                                      const std::filesystem::path& key_file) {
  using Kind = UsbConnectError::Kind;
  auto fail = [](std::string text) { return std::unexpected(UsbConnectError{Kind::failed, std::move(text)}); };
  auto context = new_context();
  if (!context) return fail(context.error());
  auto devices = all_devices(context->get());
  if (!devices) return fail(devices.error());
  // Every phone with these ids is opened to read its serial number; the one that matches stays
  // open. One that cannot be opened counts as having none, as the scan lists it.
  libusb_device* device = nullptr;
  libusb_device_descriptor d{};
  Handle chosen;
  int matches = 0;
  for (std::size_t i = 0; i < devices->second; ++i) {
    libusb_device_descriptor candidate{};
    if (libusb_get_device_descriptor(devices->first.get()[i], &candidate) != 0) continue;
    if (candidate.idVendor != vendor_id || candidate.idProduct != product_id) continue;
    Handle handle;
    std::optional<std::string> its_serial;
    libusb_device_handle* raw = nullptr;
    if (libusb_open(devices->first.get()[i], &raw) == 0) {
      handle.reset(raw);
      its_serial = string_of(handle.get(), candidate.iSerialNumber);
    }
    if (id_serial(its_serial) != serial) continue;
    if (++matches == 1) {
      device = devices->first.get()[i];
      d = candidate;
      chosen = std::move(handle);
    }
  }
  const std::string ids = "vendor_id=" + std::to_string(vendor_id) + " and product_id=" + std::to_string(product_id) +
                          (serial ? " and serial=" + *serial : "");
  if (matches == 0) return fail("Device not found: cannot find USB device with " + ids);
  if (matches > 1)
    return std::unexpected(
        UsbConnectError{Kind::ambiguous, std::to_string(matches) + " USB devices match " + ids});

  UsbHandle connection(new UsbConnection{});
  if (!chosen) {
    libusb_device_handle* raw = nullptr;
    if (int rc = libusb_open(device, &raw); rc != 0) return fail(usb_error(rc));
    chosen.reset(raw);
  }
  connection->handle = std::move(chosen);
  auto endpoints = find_endpoints(device, d);
  devices->first.reset();  // the opened device keeps its own reference
  if (!endpoints) return fail("No USB descriptor found");
  if (int rc = libusb_claim_interface(connection->handle.get(), endpoints->interface); rc != 0) {
    if (rc == LIBUSB_ERROR_BUSY) return fail("Device is busy. Is ADB server running?");
    return fail(usb_error(rc));
  }
  connection->interface = endpoints->interface;
  if (endpoints->alternate != 0) {
    if (int rc = libusb_set_interface_alt_setting(connection->handle.get(), endpoints->interface, endpoints->alternate);
        rc != 0)
      return fail(usb_error(rc));
  }
  connection->context = std::move(*context);

  auto key = load_key(key_file);
  if (!key) return fail(key.error());
  auto transport = std::make_unique<UsbTransport>(connection->handle.get(), endpoints->in, endpoints->out,
                                                  endpoints->packet);
  auto adb = adb_handshake(std::move(transport), *key);
  if (!adb) {
    auto kind = adb.error().awaiting_user ? Kind::awaiting_user : Kind::failed;
    return std::unexpected(UsbConnectError{kind, std::move(adb.error().text)});
  }
  connection->adb.emplace(std::move(*adb));
  return connection;
}

Result<std::string> usb_shell(UsbConnection& connection, std::string_view command, const CommandTimes& times) {
  return adb_shell(*connection.adb, command, times);
}

std::vector<Result<std::string>> usb_shell_all(UsbConnection& connection, std::span<const std::string> commands,
                                               const CommandTimes& times, Service service) {
  return adb_shell_all(*connection.adb, commands, times, service);
}

AdbConnection& usb_adb(UsbConnection& connection) { return *connection.adb; }

const AdbLimits& usb_limits(const UsbConnection& connection) { return connection.adb->limits; }

std::size_t usb_max_command_bytes(const UsbConnection& connection) {
  return adb_max_command_bytes(*connection.adb);
}

}  // namespace voxtrel::android
