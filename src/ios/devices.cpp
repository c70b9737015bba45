// The iPhones on a cable, with the name and version their lockdown service tells anyone: no
// pair record, no session.
#include "ios/ios.hpp"
#include "ios/lockdown.hpp"

namespace voxtrel::ios {

namespace {

Access<std::string> text_value(PhoneConnection& lockdown, std::string key) {
  auto value = co_await get_value(lockdown, std::move(key));
  if (!value || plist_get_node_type(value->get()) != PLIST_STRING) co_return std::string();
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value->get(), &length);
  co_return std::string(text ? text : "", text ? length : 0);
}

}  // namespace

asio::awaitable<phones::Result<std::vector<phones::Device>>> list_devices_at(std::string mux_path) {
  auto entries = co_await mux_devices(mux_path);
  if (!entries) co_return std::unexpected(err(entries.error()));
  std::vector<phones::Device> devices;
  for (const auto& entry : *entries) {
    if (entry.type != ConnectionType::usb) continue;  // only phones on a cable
    std::string name, version;
    // Named, never built inside the co_await: GCC 12 destroys such temporaries twice.
    Provider provider{entry.udid, entry.device_id, std::string(LOCKDOWN_LABEL), mux_path};
    auto lockdown = co_await lockdown_connect(std::move(provider));
    if (lockdown) {
      // Both are asked, whatever the first answer; a refusal leaves the value empty.
      std::string name_key = "DeviceName", version_key = "ProductVersion";
      auto got_name = co_await text_value(*lockdown, std::move(name_key));
      auto got_version = co_await text_value(*lockdown, std::move(version_key));
      name = got_name.value_or("");
      version = got_version.value_or("");
    }
    devices.push_back({entry.udid, std::move(name), "iOS " + version, std::string(phones::PLATFORM_IOS), std::nullopt});
  }
  co_return devices;
}

asio::awaitable<phones::Result<std::vector<phones::Device>>> list_devices() { return list_devices_at(MUX_ADDRESS); }

}  // namespace voxtrel::ios
