// Routing for the copies of deleted Android apps: copying before a deletion, putting an app back,
// and the list History marks its entries from.
#include "phones.hpp"

namespace voxtrel::phones {

Result<std::filesystem::path> copies_folder(const Env& env) {
  if (!env.data_dir) return std::unexpected("there is no data folder to keep app copies in");
  return *env.data_dir / android::copies::FOLDER;
}

asio::awaitable<Result<Json>> copy_app(const Env& env, Emit emit, std::string udid, std::string bundle_id) {
  if (!is_android(udid)) co_return std::unexpected("an iPhone does not hand out its apps, so no copy can be made");
  auto folder = copies_folder(env);
  if (!folder) co_return std::unexpected(folder.error());
  // As uninstall_app: only what the phone's latest listing returned.
  auto listed = env.listed->holds(udid, bundle_id);
  if (!listed) {
    auto apps = co_await list_apps(env, udid);
    if (!apps) co_return std::unexpected(apps.error());
    listed = env.listed->holds(udid, bundle_id);
  }
  if (!listed.value_or(false))
    co_return std::unexpected(dump(Json(bundle_id)) + " is not among the apps listed on this phone, so it was not copied");
  android::CopyProgress progress = [emit, udid, bundle_id](std::uint64_t done, std::uint64_t total) {
    try {
      emit("copy-progress", Json{{"udid", udid}, {"bundle_id", bundle_id}, {"done", done}, {"total", total}});
    } catch (...) {
      // A lost event must not stop the copy.
    }
  };
  std::function<Result<android::CopyMade>()> work = [&env, udid, bundle_id, root = *folder, progress] {
    return env.sides.android_copy_app(udid, bundle_id, root, progress);
  };
  auto made = co_await blocking(env.blocking_pool, std::move(work));
  if (!made) co_return std::unexpected(made.error());
  co_return Json{{"bytes", made->bytes}, {"files", made->files}};
}

asio::awaitable<Result<void>> put_back(const Env& env, std::string udid, std::string bundle_id) {
  if (!is_android(udid)) co_return std::unexpected("an iPhone takes its apps only from the App Store");
  auto folder = copies_folder(env);
  if (!folder) co_return std::unexpected(folder.error());
  std::function<Result<void>()> work = [&env, udid, bundle_id, root = *folder] {
    return env.sides.android_put_back(udid, bundle_id, root);
  };
  co_return co_await blocking(env.blocking_pool, std::move(work));
}

asio::awaitable<Result<Json>> list_copies(const Env& env) {
  auto folder = copies_folder(env);
  if (!folder) co_return std::unexpected(folder.error());
  std::function<Result<Json>()> work = [root = *folder]() -> Result<Json> {
    Json list = Json::array();
    for (const auto& copy : android::copies::list(root).copies)
      list.push_back(Json{{"bundle_id", copy.package},
                          {"name", copy.name},
                          {"udid", copy.udid},
                          {"phone", copy.phone},
                          {"copied_at", copy.copied_at},
                          {"bytes", copy.bytes()}});
    return list;
  };
  co_return co_await blocking(env.blocking_pool, std::move(work));
}

}  // namespace voxtrel::phones
