// The usbmuxd side: device list, pair records, and Connect, after which the socket is the
// stream to one phone port.
#pragma once
#include "sim/ios/context.hpp"
#include "sim/ios/phone.hpp"
#include "sim/ios/stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace voxtrel::sim::ios {

struct DeviceEntry {
  std::uint32_t device_id = 0;
  Phone* phone = nullptr;
  Connection connection = Connection::usb;
};

struct Directory {
  std::vector<DeviceEntry> entries;
  std::string system_buid;
};

// The ListDevices reply.
Plist device_list(const Directory& directory);
// Serves mux messages until the client leaves or a Connect hands the socket to a phone port.
void serve_mux(Stream& stream, const Directory& directory, Context& context);

}  // namespace voxtrel::sim::ios
