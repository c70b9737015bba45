// The records the core hands to the page, and their JSON shapes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace voxtrel::phones {

// The two values `Device::platform` may hold.
inline constexpr std::string_view PLATFORM_IOS = "ios";
inline constexpr std::string_view PLATFORM_ANDROID = "android";

// One phone connected to the computer.
struct Device {
  std::string udid;
  std::string name;
  std::string os;
  std::string platform;
  std::optional<std::string> note;  // null when the phone is ready to be read
  bool operator==(const Device&) const = default;
};

// One app the user installed on a phone.
struct App {
  std::string bundle_id;
  std::string name;
  std::string version;
  std::uint64_t app_bytes = 0;
  // Nothing when the phone has not measured it yet (an Android app installed after the phone
  // last gathered its storage statistics).
  std::optional<std::uint64_t> data_bytes = 0;
  // An iPhone app the phone offloaded: its program is gone, its documents and data stay (and
  // count in data_bytes) until it is deleted.
  bool offloaded = false;
  // The other users and profiles of the phone that have their own copy (an Android work profile, a
  // clone of the app): deleting this one leaves theirs.
  std::vector<std::string> also_in{};
  // The part of data_bytes that is cache, which the phone may clear without losing anything;
  // nothing where the phone does not say (iPhones, Android before 8, apps not yet measured).
  std::optional<std::uint64_t> cache_bytes = std::nullopt;
  bool operator==(const App&) const = default;
};

// What clearing a phone's caches did, measured from the phone's own free space before and after.
struct CacheClearing {
  std::uint64_t free_before = 0;
  std::uint64_t free_after = 0;
  bool operator==(const CacheClearing&) const = default;
};

// Whether a phone can remove apps and keep their data (Android's archiving), and for each app
// asked about: nothing when it can be archived, else why not in a few words.
struct ArchiveSupport {
  bool supported = false;
  std::optional<std::string> reason;  // why the phone cannot, when it cannot
  std::vector<std::pair<std::string, std::optional<std::string>>> apps;
  bool operator==(const ArchiveSupport&) const = default;
};

// One icon for the page, the payload of the "app-icon" event.
struct IconEvent {
  std::string udid;
  std::string bundle_id;
  std::string data;  // "data:image/png;base64," + standard padded Base64
  bool operator==(const IconEvent&) const = default;
};

// Receives one finished icon at a time; it sends the "app-icon" event.
using IconCallback = std::function<void(const IconEvent&)>;

// An Android app's own name and version, read after the list: the payload of "app-label".
struct LabelEvent {
  std::string udid;
  std::string bundle_id;
  std::string name;     // "" when only the version is known
  std::string version;  // "" when only the name is known
  bool operator==(const LabelEvent&) const = default;
};
using LabelCallback = std::function<void(const LabelEvent&)>;

// When an Android app was last used, as far as its phone's records go; epoch milliseconds on the
// phone's clock.
struct AppUsage {
  std::string bundle_id;
  std::optional<std::int64_t> last_used;  // in the foreground or visible
  std::optional<std::int64_t> installed;  // first installed for the user whose apps are shown
  bool operator==(const AppUsage&) const = default;
};

// The reply of "app_usage": the apps' times with the phone's clock to measure them against.
struct Usage {
  std::int64_t now = 0;
  // Where the phone's records begin: an app with no last use was not used since then, and was
  // never used if it was installed after it.
  std::optional<std::int64_t> since;
  std::vector<AppUsage> apps;
  bool operator==(const Usage&) const = default;
};

Json to_json(const Device& d);
Json to_json(const App& a);
Json to_json(const IconEvent& e);
Json to_json(const LabelEvent& e);
Json to_json(const Usage& u);
// {"free_before", "free_after", "freed"}: freed is never negative (other writes may eat space meanwhile).
Json to_json(const CacheClearing& c);
// {"supported", "reason", "apps": {id: null | why not}}
Json to_json(const ArchiveSupport& s);
Json to_json(const std::vector<Device>& list);
Json to_json(const std::vector<App>& list);

}  // namespace voxtrel::phones
