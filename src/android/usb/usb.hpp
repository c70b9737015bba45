// The direct USB route, as the rest of the Android side uses it: finding phones with an ADB
// interface, the program's own key, and an authenticated connection that runs shell commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace voxtrel::android {

// One phone on USB that offers an ADB interface, in enumeration order.
struct UsbAdbDevice {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string description;  // manufacturer and product strings, for a phone that cannot be read
};

// An opened, authenticated ADB connection to one phone; dropping it releases the interface.
class UsbConnection;
struct UsbConnectionCloser {
  void operator()(UsbConnection* connection) const;
};
using UsbHandle = std::unique_ptr<UsbConnection, UsbConnectionCloser>;

phones::Result<std::vector<UsbAdbDevice>> scan_usb();

// Where the program's ADB key lives (created on first use).
phones::Result<std::filesystem::path> key_path();

phones::Result<UsbHandle> usb_connect(std::uint16_t vendor_id, std::uint16_t product_id,
                                      const std::filesystem::path& key_file);

// Everything the command printed, as bytes.
phones::Result<std::string> usb_shell(UsbConnection& connection, std::string_view command);

// The longest command line one shell request can carry on this connection.
std::size_t usb_max_command_bytes(const UsbConnection& connection);

}  // namespace voxtrel::android
