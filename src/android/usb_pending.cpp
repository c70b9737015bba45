// Stand-in for the direct USB route until it is built: without an ADB server, Android phones
// cannot be reached yet, and the listing says so.
#include "android/usb.hpp"

namespace voxtrel::android {

namespace {
const std::string NOT_BUILT =
    "Android phones can only be reached through a running ADB server in this build (start one with \"adb start-server\")";
}

class UsbConnection {};

void UsbConnectionCloser::operator()(UsbConnection* connection) const { delete connection; }

phones::Result<std::vector<UsbAdbDevice>> scan_usb() { return std::unexpected(NOT_BUILT); }

phones::Result<std::filesystem::path> key_path() { return std::unexpected(NOT_BUILT); }

phones::Result<UsbHandle> usb_connect(std::uint16_t, std::uint16_t, const std::filesystem::path&) {
  return std::unexpected(NOT_BUILT);
}

phones::Result<std::string> usb_shell(UsbConnection&, std::string_view) { return std::unexpected(NOT_BUILT); }

std::size_t usb_max_command_bytes(const UsbConnection&) { return 0; }

}  // namespace voxtrel::android
