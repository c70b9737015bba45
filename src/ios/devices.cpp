// The iPhones on a cable, with the name and version their lockdown service tells anyone: no
// pair record, no session.
#include "ios/ios.hpp"
#include "ios/lockdown.hpp"

namespace voxtrel::ios {

namespace {

using Clock = std::chrono::steady_clock;

// What is left of a phone's time, never below zero.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(0));
}

// The value when it is text; the empty text for anything else, including no answer in time.
asio::awaitable<std::string> text_value(PhoneConnection& lockdown, std::string key, Clock::time_point deadline) {
  const auto limit = left_until(deadline);
  if (limit.count() == 0) co_return std::string();
  auto value = co_await get_value(lockdown, std::move(key), limit);
  if (!value || plist_get_node_type(value->get()) != PLIST_STRING) co_return std::string();
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value->get(), &length);
  co_return std::string(text ? text : "", text ? length : 0);
}

}  // namespace

asio::awaitable<phones::Result<std::vector<phones::Device>>> list_devices_at(std::string mux_path,
                                                                              std::chrono::milliseconds phone_limit) {
  auto entries = co_await mux_devices(mux_path);
  if (!entries) co_return std::unexpected(err(entries.error()));
  std::vector<phones::Device> devices;
  for (const auto& entry : *entries) {
    if (entry.type != ConnectionType::usb) continue;  // only phones on a cable
    // One phone's connection and both questions share one deadline: a phone that stays silent
    // is listed with what is known by then, and the list still comes within a few seconds.
    const auto deadline = Clock::now() + phone_limit;
    std::string name, version;
    // Named, never built inside the co_await: GCC 12 destroys such temporaries twice.
    Provider provider{entry.udid, entry.device_id, std::string(LOCKDOWN_LABEL), mux_path};
    auto lockdown = co_await lockdown_connect(std::move(provider), left_until(deadline));
    if (lockdown) {
      // Both are asked, whatever the first answer; a refusal leaves the value empty. After a
      // question that ran out of time the connection is poisoned, so the second one is not read
      // from it (its late answer would be the name) and stays empty.
      std::string name_key = "DeviceName", version_key = "ProductVersion";
      name = co_await text_value(*lockdown, std::move(name_key), deadline);
      version = co_await text_value(*lockdown, std::move(version_key), deadline);
    }
    devices.push_back({entry.udid, std::move(name), "iOS " + version, std::string(phones::PLATFORM_IOS), std::nullopt});
  }
  co_return devices;
}

asio::awaitable<phones::Result<std::vector<phones::Device>>> list_devices() {
  return list_devices_at(MUX_ADDRESS, LISTING_PHONE_LIMIT);
}

}  // namespace voxtrel::ios
