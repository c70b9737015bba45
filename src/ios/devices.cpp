// The iPhones on a cable, with the name and version their lockdown service tells anyone, and
// whether each can be read: a phone that does not trust this computer, or is locked since it
// started, is listed with a note that says what to do.
#include <map>
#include <mutex>
#include <set>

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
  co_return value ? plist::text_of(value->get()).value_or("") : std::string();
}

// Since when each phone on the cable has been listed without a pair record. A phone that leaves
// the cable or gets its record is forgotten, so plugging it in again starts afresh (usbmuxd asks
// for trust again then). Shared by listings that may run side by side.
class TrustWaits {
public:
  std::chrono::milliseconds waited(const std::string& udid) {
    std::lock_guard lock(mutex_);
    const auto [at, added] = since_.try_emplace(udid, Clock::now());
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at->second);
  }
  void forget(const std::string& udid) {
    std::lock_guard lock(mutex_);
    since_.erase(udid);
  }
  void keep_only(const std::set<std::string>& present) {
    std::lock_guard lock(mutex_);
    std::erase_if(since_, [&](const auto& entry) { return !present.contains(entry.first); });
  }

private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> since_;
};

TrustWaits& trust_waits() {
  static TrustWaits waits;
  return waits;
}

// The note for a phone that cannot be read, found the way a listing of its apps would fail: its
// pair record, then a session with it. Nothing when it can be read, or when the phone did not
// answer in time (the listing of its apps says what is wrong then).
asio::awaitable<std::optional<std::string>> trust_check(Provider provider, PhoneConnection& lockdown, std::string version,
                                                        Clock::time_point deadline, std::chrono::milliseconds patience) {
  const std::string udid = provider.udid;
  if (left_until(deadline).count() == 0) co_return std::nullopt;
  auto data = co_await read_pair_record_data(std::move(provider), left_until(deadline));
  if (!data) {
    if (data.error() != unexpected_response("missing PairRecordData in pair record response")) co_return std::nullopt;
    co_return waiting_note(trust_waits().waited(udid), patience);
  }
  trust_waits().forget(udid);
  auto record = parse_pair_record(*data);
  const auto limit = left_until(deadline);
  if (!record || lockdown.poisoned || limit.count() == 0) co_return std::nullopt;
  auto session = co_await start_session(lockdown, *record, tls_versions_for(version), limit);
  if (!session) co_return trust_note(session.error());
  // One question inside the session: only its answer shows that the phone accepted this
  // computer's certificate (see session_refused).
  const auto left = left_until(deadline);
  if (left.count() == 0) co_return std::nullopt;
  std::string key = "ProductVersion";
  auto answer = co_await get_value(lockdown, std::move(key), left);
  if (!answer) co_return trust_note(session_refused(answer.error()));
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<Result<std::vector<phones::Device>>> list_devices(Endpoints at) {
  const std::string& mux_path = at.mux_path;
  const auto phone_limit = at.listing_phone_limit;
  const auto trust_patience = at.trust_patience;
  auto entries = co_await mux_devices(mux_path);
  if (!entries) co_return std::unexpected(err(entries.error()));
  std::vector<phones::Device> devices;
  std::set<std::string> present;
  for (const auto& entry : *entries) {
    if (entry.type != ConnectionType::usb) continue;  // only phones on a cable
    present.insert(entry.udid);
    // One phone's connection, its questions and the trust check share one deadline: a phone that
    // stays silent is listed with what is known by then, and the list still comes within a few
    // seconds.
    const auto deadline = Clock::now() + phone_limit;
    std::string name, version;
    std::optional<std::string> note;
    // Named, never built inside the co_await: GCC 12 destroys such temporaries twice.
    Provider provider{entry.udid, entry.device_id, std::string(LOCKDOWN_LABEL), mux_path};
    auto lockdown = co_await lockdown_connect(provider, left_until(deadline));
    if (lockdown) {
      // Both are asked, whatever the first answer; a refusal leaves the value empty. After a
      // question that ran out of time the connection is poisoned, so the second one is not read
      // from it (its late answer would be the name) and stays empty.
      std::string name_key = "DeviceName", version_key = "ProductVersion";
      name = co_await text_value(*lockdown, std::move(name_key), deadline);
      version = co_await text_value(*lockdown, std::move(version_key), deadline);
      note = co_await trust_check(provider, *lockdown, version, deadline, trust_patience);
    }
    devices.push_back({entry.udid, std::move(name), "iOS " + version, std::string(phones::PLATFORM_IOS), std::move(note)});
  }
  trust_waits().keep_only(present);
  co_return devices;
}

}  // namespace voxtrel::ios
