// The spine between the page and the phones: routes each phone command to the Android or the
// iPhone side, moves blocking work off the async workers, and merges the two phone lists.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "android/app_copy.hpp"
#include "android/server/server.hpp"
#include "ios/ios.hpp"
#include "records.hpp"

namespace voxtrel::phones {

// The side operations as the routing sees them. `real_sides()` wires the Android and iPhone
// modules; tests inject their own.
struct Sides {
  // Blocking: always run on the blocking pool.
  std::function<Result<std::vector<Device>>()> android_list_devices;
  std::function<Result<std::vector<App>>(const std::string& udid)> android_list_apps;
  std::function<Result<void>(const std::string& udid, const std::string& bundle_id)> android_uninstall;
  std::function<Result<Usage>(const std::string& udid, const std::vector<std::string>& bundle_ids)> android_app_usage;
  std::function<Result<void>(const std::string& udid, const std::vector<std::string>& bundle_ids,
                             std::optional<std::filesystem::path> label_folder, LabelCallback on_label,
                             IconCallback on_icon)>
      android_app_labels;
  // Copies an app's package files into a copy under the folder, reporting bytes done of the total.
  std::function<Result<android::CopyMade>(const std::string& udid, const std::string& bundle_id,
                                          const std::filesystem::path& copies, android::CopyProgress progress)>
      android_copy_app;
  // Installs the kept copy from the folder back on the phone.
  std::function<Result<void>(const std::string& udid, const std::string& bundle_id, const std::filesystem::path& copies)>
      android_put_back;
  // Asynchronous: awaited on a worker.
  std::function<asio::awaitable<Result<std::vector<Device>>>()> ios_list_devices;
  std::function<asio::awaitable<Result<std::vector<App>>>(std::string udid)> ios_list_apps;
  std::function<asio::awaitable<Result<void>>(std::string udid, std::string bundle_id)> ios_uninstall_app;
  std::function<asio::awaitable<Result<void>>(std::string udid, std::vector<std::string> bundle_ids,
                                              std::vector<std::string> versions,
                                              std::optional<std::filesystem::path> icon_folder,
                                              IconCallback on_icon)>
      ios_app_icons;
  // Room without deleting (Android only; blocking, on the blocking pool).
  std::function<Result<CacheClearing>(const std::string& udid)> android_clear_caches;
  std::function<Result<ArchiveSupport>(const std::string& udid, const std::vector<std::string>& bundle_ids)>
      android_archive_support;
  std::function<Result<void>(const std::string& udid, const std::string& bundle_id)> android_archive;
};
// Where the two sides find their peers: the ADB server, usbmuxd and how long each waits. The
// program uses the defaults; tests point them at simulated phones.
struct Endpoints {
  android::AdbServer adb = android::DEFAULT_SERVER;
  ios::Endpoints ios{};
};
Sides real_sides(Endpoints endpoints = {});

// Sends a named event with a JSON payload to the page; may be called from any thread.
using Emit = std::function<void(std::string_view event, const Json& payload)>;

// The apps each phone's latest listing returned. The core deletes nothing else, whatever it is
// asked: the page's two-step confirmation and keep locks are the page's own, and a page that
// went wrong (or a caller that is not the page) must not reach a system app or a guessed id.
class Listed {
 public:
  void remember(const std::string& udid, const std::vector<App>& apps);
  // Nothing when the phone has not been listed in this run.
  std::optional<bool> holds(const std::string& udid, const std::string& bundle_id) const;
  void forget(const std::string& udid, const std::string& bundle_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> apps_;
};

// What every phone operation needs; owned by the program for its whole run.
struct Env {
  asio::thread_pool& blocking_pool;
  asio::thread_pool& reading_pool;  // Android name readings: never in the way of the rest
  Sides sides;
  std::optional<std::filesystem::path> cache_dir;  // the application's cache folder, if known
  std::shared_ptr<Listed> listed = std::make_shared<Listed>();
  std::optional<std::filesystem::path> data_dir = std::nullopt;  // the application's data folder, if known
};

// Why `uninstall_app` refused an app that the phone's latest listing did not return.
std::string not_listed_text(std::string_view bundle_id);

// An identifier whose first four bytes are "adb:" is an Android phone; every other one an iPhone.
bool is_android(std::string_view udid);

asio::awaitable<Result<std::vector<Device>>> list_devices(const Env& env);
asio::awaitable<Result<std::vector<App>>> list_apps(const Env& env, std::string udid);
// Deletes only an app that the phone's latest listing returned; a phone not listed yet in this
// run (the command line runs one command per process) is listed first.
asio::awaitable<Result<void>> uninstall_app(const Env& env, std::string udid, std::string bundle_id);
// Clears the caches an Android phone may remove and says how much its free space grew. iPhones
// offer no such thing to a computer.
asio::awaitable<Result<CacheClearing>> clear_caches(const Env& env, std::string udid);
// Which of the apps the phone could remove while keeping their data, and why not the others.
asio::awaitable<Result<ArchiveSupport>> archive_support(const Env& env, std::string udid,
                                                        std::vector<std::string> bundle_ids);
// Removes an app and keeps its data; as with uninstall_app, only an app the latest listing returned.
asio::awaitable<Result<void>> archive_app(const Env& env, std::string udid, std::string bundle_id);
// Why an iPhone has neither.
inline constexpr std::string_view NO_IPHONE_SPACE_TEXT = "iPhones do not let a computer clear caches or archive apps";
asio::awaitable<Result<void>> app_icons(const Env& env, Emit emit, std::string udid,
                                        std::vector<std::string> bundle_ids,
                                        std::vector<std::string> versions);

// When each app was last used (all the phone reports when `bundle_ids` is empty). Android only:
// an iPhone keeps no such record that a computer can read, and is answered with IPHONE_USAGE_TEXT.
asio::awaitable<Result<Usage>> app_usage(const Env& env, std::string udid, std::vector<std::string> bundle_ids);
inline constexpr std::string_view IPHONE_USAGE_TEXT = "An iPhone does not tell a computer when its apps were last used";
// Copies of deleted Android apps, kept in the data folder so an app can be put back (app_copies.cpp).
// copy_app: only an app the phone's latest listing returned; emits "copy-progress"
// {udid, bundle_id, done, total} a few times a second; answers {"bytes", "files"}.
asio::awaitable<Result<Json>> copy_app(const Env& env, Emit emit, std::string udid, std::string bundle_id);
asio::awaitable<Result<void>> put_back(const Env& env, std::string udid, std::string bundle_id);
// [{bundle_id, name, udid, phone, copied_at, bytes}], newest first.
asio::awaitable<Result<Json>> list_copies(const Env& env);
// Where the copies are: the data folder's app-copies folder.
Result<std::filesystem::path> copies_folder(const Env& env);

// "<what>: <the exception's text>", or `what` alone when the failure carries no text.
std::string describe_failure(std::string_view what, std::exception_ptr failure);

inline constexpr std::string_view STOPPED_WORKER = "the blocking worker stopped abnormally";

namespace detail {
template <class T>
asio::awaitable<Result<T>> run_work(std::function<Result<T>()> work) {
  co_return work();
}
}  // namespace detail

// Runs `work` on the blocking pool and waits for it without holding up the calling worker.
template <class T>
asio::awaitable<Result<T>> blocking(asio::thread_pool& pool, std::function<Result<T>()> work) {
  std::optional<Result<T>> outcome;
  std::exception_ptr failure;
  try {
    outcome.emplace(co_await asio::co_spawn(pool, detail::run_work<T>(std::move(work)), asio::use_awaitable));
  } catch (...) {
    failure = std::current_exception();
  }
  if (outcome) co_return std::move(*outcome);
  co_return std::unexpected(describe_failure(STOPPED_WORKER, failure));
}

}  // namespace voxtrel::phones
