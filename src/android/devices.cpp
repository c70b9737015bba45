// The Android phones on the route chosen for this listing, as phone records.
#include <algorithm>
#include <string>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/ids.hpp"
#include "android/text.hpp"

namespace voxtrel::android {

namespace {

const std::string ANDROID_PHONE = "Android phone";

phones::Device waiting(std::string udid, std::string name, std::string note) {
  return {std::move(udid), std::move(name), "Android", std::string(phones::PLATFORM_ANDROID), std::move(note)};
}

phones::Device describe(std::string udid, AdbPhone& phone) {
  // A phone that does not answer in a few seconds is listed with what is known of it.
  auto output = shell(phone, PROPERTY_QUERY, Wait::quick);
  return describe_output(std::move(udid), output ? *output : std::string());
}

Result<std::vector<phones::Device>> list_on_server(const AdbServer& server) {
  auto entries = server_devices(server);
  if (!entries) return std::unexpected(entries.error());
  std::vector<phones::Device> devices;
  for (const auto& entry : *entries) {
    std::string udid = server_udid(entry.serial);
    if (entry.state == DeviceState::ready) {
      AdbPhone phone{.turn = nullptr, .route = ServerPhone{entry.serial, std::nullopt}, .server = server};
      devices.push_back(describe(std::move(udid), phone));
    } else if (entry.state == DeviceState::unauthorized) {
      devices.push_back(waiting(std::move(udid), ANDROID_PHONE, std::string(UNLOCK_TEXT)));
    }
  }
  return devices;
}

Result<std::vector<phones::Device>> list_on_usb(const AdbServer& server) {
  auto found = scan_usb();
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> udids;
  for (const auto& usb : *found) udids.push_back(usb_udid(usb.vendor_id, usb.product_id, usb.serial));
  std::vector<phones::Device> devices;
  for (std::size_t i = 0; i < found->size(); ++i) {
    const UsbAdbDevice& usb = (*found)[i];
    std::string udid = udids[i];
    // Phones that share an identifier are shown, but none of them is opened: which one an
    // identifier reaches would be a guess.
    if (std::ranges::count(udids, udid) > 1) {
      devices.push_back(waiting(std::move(udid), std::string(text::trim(usb.description)), std::string(SAME_MODEL_TEXT)));
      continue;
    }
    auto phone = open(udid, server);
    if (phone) {
      devices.push_back(describe(std::move(udid), *phone));
    } else {
      devices.push_back(waiting(std::move(udid), std::string(text::trim(usb.description)), phone.error()));
    }
    // The opened phone is dropped here, releasing its interface before the next one opens.
  }
  return devices;
}

}  // namespace

phones::Device describe_output(std::string udid, std::string_view properties) {
  auto lines = text::lines(properties);
  auto line = [&](std::size_t i) { return i < lines.size() ? text::trim(lines[i]) : std::string_view(); };
  std::string_view market = line(0), model = line(1), release = line(2);
  std::string name = !market.empty() ? std::string(market) : !model.empty() ? std::string(model) : ANDROID_PHONE;
  std::string os(text::trim("Android " + std::string(release)));
  return {std::move(udid), std::move(name), std::move(os), std::string(phones::PLATFORM_ANDROID), std::nullopt};
}

Result<std::vector<phones::Device>> list_devices(const AdbServer& server) {
  return server_reachable(server) ? list_on_server(server) : list_on_usb(server);
}

}  // namespace voxtrel::android
