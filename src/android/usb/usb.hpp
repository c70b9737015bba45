// The direct USB route, as the rest of the Android side uses it: finding phones with an ADB
// interface, the program's own key, and an authenticated connection that runs shell commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "android/usb/connection.hpp"
#include "records.hpp"

namespace voxtrel::android {

// One phone on USB that offers an ADB interface, in enumeration order.
struct UsbAdbDevice {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string description;  // manufacturer and product strings, for a phone that cannot be read
  // The serial number string as ASCII (other characters read as "?"); none when the phone
  // names none or it cannot be read.
  std::optional<std::string> serial;
};

// An opened, authenticated ADB connection to one phone; dropping it releases the interface.
class UsbConnection;
struct UsbConnectionCloser {
  void operator()(UsbConnection* connection) const;
};
using UsbHandle = std::unique_ptr<UsbConnection, UsbConnectionCloser>;

Result<std::vector<UsbAdbDevice>> scan_usb();

// Where the program's ADB key lives (created on first use).
Result<std::filesystem::path> key_path();

struct UsbConnectError {
  enum class Kind {
    failed,         // the text says why
    awaiting_user,  // the phone is asking its user whether to allow this computer
    ambiguous,      // more than one attached phone answers to the ids and serial number
  };
  Kind kind = Kind::failed;
  std::string text;
};

// Connects to the one phone with these ids whose serial number, as an identifier carries it
// (fits_in_id), is `serial`; with no `serial`, to the one with none. Never guesses between
// two phones that match alike.
std::expected<UsbHandle, UsbConnectError> usb_connect(std::uint16_t vendor_id, std::uint16_t product_id,
                                                      const std::optional<std::string>& serial,
                                                      const std::filesystem::path& key_file);

// Everything the command printed, as bytes.
Result<std::string> usb_shell(UsbConnection& connection, std::string_view command, const CommandTimes& times);
// The same for several commands side by side, one answer each, in order (adb_shell_all).
std::vector<Result<std::string>> usb_shell_all(UsbConnection& connection, std::span<const std::string> commands,
                                               const CommandTimes& times, Service service = Service::shell);

// The authenticated connection itself, for streams that carry bytes both ways.
AdbConnection& usb_adb(UsbConnection& connection);

// The connection's time limits, which the command times are chosen from.
const AdbLimits& usb_limits(const UsbConnection& connection);

// The longest command line one shell request can carry on this connection.
std::size_t usb_max_command_bytes(const UsbConnection& connection);

}  // namespace voxtrel::android
