#include "phones.hpp"

#include "android/android.hpp"
#include "cache/cache.hpp"
#include "ios/ios.hpp"

namespace voxtrel::phones {

Sides real_sides(Endpoints endpoints) {
  const android::AdbServer adb = endpoints.adb;
  const ios::Endpoints at = endpoints.ios;
  return Sides{
      .android_list_devices = [adb] { return android::list_devices(adb); },
      .android_list_apps = [adb](const std::string& udid) { return android::list_apps(adb, udid); },
      .android_uninstall = [adb](const std::string& udid,
                                 const std::string& bundle_id) { return android::uninstall(adb, udid, bundle_id); },
      .android_app_usage = [adb](const std::string& udid, const std::vector<std::string>& bundle_ids) {
        return android::app_usage(adb, udid, bundle_ids);
      },
      .android_app_labels =
          [adb](const std::string& udid, const std::vector<std::string>& bundle_ids,
                std::optional<std::filesystem::path> folder, LabelCallback on_label, IconCallback on_icon) {
            return android::app_labels(adb, udid, bundle_ids, std::move(folder), std::move(on_label),
                                       std::move(on_icon));
          },
      .android_copy_app =
          [adb](const std::string& udid, const std::string& bundle_id, const std::filesystem::path& copies,
                android::CopyProgress progress) {
            return android::copy_app(adb, udid, bundle_id, copies, android::copies::Limits{}, progress);
          },
      .android_put_back = [adb](const std::string& udid, const std::string& bundle_id,
                                const std::filesystem::path& copies) { return android::put_back(adb, udid, bundle_id, copies); },
      .ios_list_devices = [at] { return ios::list_devices(at); },
      .ios_list_apps = [at](std::string udid) { return ios::list_apps(at, std::move(udid)); },
      .ios_uninstall_app = [at](std::string udid,
                                std::string bundle_id) { return ios::uninstall_app(at, std::move(udid), std::move(bundle_id)); },
      .ios_app_icons =
          [at](std::string udid, std::vector<std::string> bundle_ids, std::vector<std::string> versions,
               std::optional<std::filesystem::path> icon_folder, IconCallback on_icon) {
            return ios::app_icons(at, std::move(udid), std::move(bundle_ids), std::move(versions),
                                  std::move(icon_folder), std::move(on_icon));
          },
      .android_clear_caches = [adb](const std::string& udid) { return android::clear_caches(adb, udid); },
      .android_archive_support = [adb](const std::string& udid,
                                       const std::vector<std::string>& ids) { return android::archive_support(adb, udid, ids); },
      .android_archive = [adb](const std::string& udid,
                               const std::string& bundle_id) { return android::archive_app(adb, udid, bundle_id); },
  };
}

bool is_android(std::string_view udid) { return udid.starts_with("adb:"); }

void Listed::remember(const std::string& udid, const std::vector<App>& apps) {
  std::set<std::string, std::less<>> ids;
  for (const auto& app : apps) ids.insert(app.bundle_id);
  std::lock_guard lock(mutex_);
  apps_.insert_or_assign(udid, std::move(ids));
}

std::optional<bool> Listed::holds(const std::string& udid, const std::string& bundle_id) const {
  std::lock_guard lock(mutex_);
  auto phone = apps_.find(udid);
  if (phone == apps_.end()) return std::nullopt;
  return phone->second.contains(bundle_id);
}

void Listed::forget(const std::string& udid, const std::string& bundle_id) {
  std::lock_guard lock(mutex_);
  if (auto phone = apps_.find(udid); phone != apps_.end()) phone->second.erase(bundle_id);
}

std::string not_listed_text(std::string_view bundle_id) {
  // Quoted as JSON: the id came from the caller and may hold anything.
  return dump(Json(bundle_id)) + " is not among the apps listed on this phone, so it was not deleted";
}

std::string describe_failure(std::string_view what, std::exception_ptr failure) {
  std::string text(what);
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text += ": ";
    text += e.what();
  } catch (...) {
  }
  return text;
}

namespace {

// The iPhone side must not take the Android listing down with it, whatever it does.
asio::awaitable<Result<std::vector<Device>>> ios_devices_guarded(const Env& env) {
  std::exception_ptr failure;
  try {
    co_return co_await env.sides.ios_list_devices();
  } catch (...) {
    failure = std::current_exception();
  }
  co_return std::unexpected(describe_failure("the iPhone listing stopped abnormally", failure));
}

}  // namespace

asio::awaitable<Result<std::vector<Device>>> list_devices(const Env& env) {
  auto ios_result = co_await ios_devices_guarded(env);
  std::function<Result<std::vector<Device>>()> work = env.sides.android_list_devices;
  auto android_result = co_await blocking(env.blocking_pool, std::move(work));

  if (!ios_result && !android_result)
    co_return std::unexpected("iOS: " + ios_result.error() + "; Android: " + android_result.error());

  std::vector<Device> merged;
  if (ios_result) merged = std::move(*ios_result);
  if (android_result)
    merged.insert(merged.end(), std::make_move_iterator(android_result->begin()),
                  std::make_move_iterator(android_result->end()));
  co_return merged;
}

asio::awaitable<Result<std::vector<App>>> list_apps(const Env& env, std::string udid) {
  Result<std::vector<App>> apps;
  if (is_android(udid)) {
    std::function<Result<std::vector<App>>()> work = [&env, udid] { return env.sides.android_list_apps(udid); };
    apps = co_await blocking(env.blocking_pool, std::move(work));
  } else {
    apps = co_await env.sides.ios_list_apps(udid);
  }
  if (apps) env.listed->remember(udid, *apps);
  co_return apps;
}

asio::awaitable<Result<void>> uninstall_app(const Env& env, std::string udid, std::string bundle_id) {
  auto listed = env.listed->holds(udid, bundle_id);
  if (!listed) {
    auto apps = co_await list_apps(env, udid);
    if (!apps) co_return std::unexpected(apps.error());
    listed = env.listed->holds(udid, bundle_id);
  }
  if (!listed.value_or(false)) co_return std::unexpected(not_listed_text(bundle_id));

  Result<void> done;
  if (is_android(udid)) {
    std::function<Result<void>()> work = [&env, udid, bundle_id] { return env.sides.android_uninstall(udid, bundle_id); };
    done = co_await blocking(env.blocking_pool, std::move(work));
  } else {
    done = co_await env.sides.ios_uninstall_app(udid, bundle_id);
  }
  if (done) env.listed->forget(udid, bundle_id);
  co_return done;
}

asio::awaitable<Result<Usage>> app_usage(const Env& env, std::string udid, std::vector<std::string> bundle_ids) {
  if (!is_android(udid)) co_return std::unexpected(std::string(IPHONE_USAGE_TEXT));
  std::function<Result<Usage>()> work = [&env, udid = std::move(udid), ids = std::move(bundle_ids)] {
    return env.sides.android_app_usage(udid, ids);
  };
  co_return co_await blocking(env.blocking_pool, std::move(work));
}

asio::awaitable<Result<CacheClearing>> clear_caches(const Env& env, std::string udid) {
  if (!is_android(udid)) co_return std::unexpected(std::string(NO_IPHONE_SPACE_TEXT));
  std::function<Result<CacheClearing>()> work = [&env, udid] { return env.sides.android_clear_caches(udid); };
  co_return co_await blocking(env.blocking_pool, std::move(work));
}

asio::awaitable<Result<ArchiveSupport>> archive_support(const Env& env, std::string udid,
                                                        std::vector<std::string> bundle_ids) {
  if (!is_android(udid)) {
    ArchiveSupport none{false, std::string(NO_IPHONE_SPACE_TEXT), {}};
    for (auto& id : bundle_ids) none.apps.emplace_back(std::move(id), std::string(NO_IPHONE_SPACE_TEXT));
    co_return none;
  }
  std::function<Result<ArchiveSupport>()> work = [&env, udid, ids = std::move(bundle_ids)] {
    return env.sides.android_archive_support(udid, ids);
  };
  co_return co_await blocking(env.blocking_pool, std::move(work));
}

asio::awaitable<Result<void>> archive_app(const Env& env, std::string udid, std::string bundle_id) {
  if (!is_android(udid)) co_return std::unexpected(std::string(NO_IPHONE_SPACE_TEXT));
  auto listed = env.listed->holds(udid, bundle_id);
  if (!listed) {
    auto apps = co_await list_apps(env, udid);
    if (!apps) co_return std::unexpected(apps.error());
    listed = env.listed->holds(udid, bundle_id);
  }
  if (!listed.value_or(false))
    co_return std::unexpected(dump(Json(bundle_id)) + " is not among the apps listed on this phone, so it was not archived");
  std::function<Result<void>()> work = [&env, udid, bundle_id] { return env.sides.android_archive(udid, bundle_id); };
  auto done = co_await blocking(env.blocking_pool, std::move(work));
  // Archived, it is no longer installed: the phone's list leaves it out, and so does ours.
  if (done) env.listed->forget(udid, bundle_id);
  co_return done;
}

asio::awaitable<Result<void>> app_icons(const Env& env, Emit emit, std::string udid,
                                        std::vector<std::string> bundle_ids,
                                        std::vector<std::string> versions) {
  IconCallback on_icon = [emit](const IconEvent& icon) {
    try {
      emit("app-icon", to_json(icon));
    } catch (...) {
      // A lost event must not stop the icons that follow it.
    }
  };

  if (is_android(udid)) {
    // Names and versions too: the list showed names made from the package names.
    LabelCallback on_label = [emit](const LabelEvent& label) {
      try {
        emit("app-label", to_json(label));
      } catch (...) {
      }
    };
    std::optional<std::filesystem::path> folder;
    if (env.cache_dir) folder = *env.cache_dir / cache::ANDROID_LABELS;
    std::function<Result<void>()> work = [&env, udid = std::move(udid), ids = std::move(bundle_ids), folder,
                                          on_label = std::move(on_label), on_icon = std::move(on_icon)] {
      return env.sides.android_app_labels(udid, ids, folder, on_label, on_icon);
    };
    co_return co_await blocking(env.reading_pool, std::move(work));
  }

  std::optional<std::filesystem::path> folder;
  if (env.cache_dir) folder = *env.cache_dir / cache::IOS_ICONS;
  co_return co_await env.sides.ios_app_icons(std::move(udid), std::move(bundle_ids), std::move(versions),
                                             std::move(folder), std::move(on_icon));
}

}  // namespace voxtrel::phones
