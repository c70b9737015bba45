#include "ios/icons.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "base/base64.hpp"
#include "cache/cache.hpp"
#include "ios/ios.hpp"

namespace voxtrel::ios {

std::filesystem::path icon_cache_file(const std::filesystem::path& folder, std::string_view bundle_id,
                                      std::string_view version) {
  // A bundle id holds no line feed, so the two parts cannot run into each other ("a" + "1.0"
  // against "a1" + ".0").
  return cache::entry_file(folder, std::string(bundle_id) + '\n' + std::string(version), ".png");
}

bool fits_page(std::string_view png) {
  return cache::data_url_size("image/png", png.size()) <= cache::MAX_ICON_URL_BYTES;
}

std::optional<IconJob> IconQueue::take() {
  std::lock_guard hold(lock_);
  if (jobs_.empty()) return std::nullopt;
  IconJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

namespace {

using namespace asio::experimental::awaitable_operators;

struct PhonePass {
  const Provider& provider;
  IconQueue& queue;
  std::uint64_t run;
  const std::string& udid;
  const phones::IconCallback& on_icon;
  std::chrono::milliseconds reply_limit;
};

asio::awaitable<std::optional<PhoneConnection>> open_service(const Provider& provider) {
  std::string name = SPRINGBOARD_SERVICES;
  auto service = co_await connect_service(provider, std::move(name));
  if (!service) co_return std::nullopt;
  co_return std::move(*service);
}

asio::awaitable<void> icon_worker(const PhonePass& pass) {
  auto service = co_await open_service(pass.provider);
  if (!service) co_return;  // the other workers go on with the jobs
  for (;;) {
    if (ICON_RUN.load() != pass.run) co_return;  // a newer call has started
    auto job = pass.queue.take();
    if (!job) co_return;
    if (service->poisoned) {
      // The last reply did not come in time and may still come: it would be taken for this
      // icon. A fresh connection, or the job is lost with the worker.
      service.reset();
      service = co_await open_service(pass.provider);
      if (!service) co_return;
    }
    auto png = co_await fetch_icon(*service, job->bundle_id, pass.reply_limit);
    if (!png) {
      // One fresh connection and one more try for this icon.
      service.reset();
      service = co_await open_service(pass.provider);
      if (!service) co_return;  // this job is lost with the worker
      png = co_await fetch_icon(*service, job->bundle_id, pass.reply_limit);
      if (!png) continue;
    }
    if (png->empty() || !fits_page(*png)) continue;  // the page keeps its placeholder
    pass.on_icon(phones::IconEvent{pass.udid, job->bundle_id, data_url("image/png", *png)});
    if (job->file) cache::store_entry(*job->file, *png);  // a cache that cannot be written is no failure
  }
}

// The workers side by side on one strand: they overlap while each waits on its phone.
asio::awaitable<void> phone_pass(const PhonePass& pass) {
  static_assert(ICON_WORKERS == 4);
  auto first = icon_worker(pass);
  auto second = icon_worker(pass);
  auto third = icon_worker(pass);
  auto fourth = icon_worker(pass);
  co_await (std::move(first) && std::move(second) && std::move(third) && std::move(fourth));
}

}  // namespace

asio::awaitable<Result<void>> app_icons(Endpoints at, std::string udid, std::vector<std::string> bundle_ids,
                                        std::vector<std::string> versions,
                                        std::optional<std::filesystem::path> icon_folder, phones::IconCallback on_icon) {
  const std::uint64_t run = ++ICON_RUN;

  // Cached icons go out before any connection is opened, in the page's order.
  std::deque<IconJob> jobs;
  for (std::size_t i = 0; i < bundle_ids.size(); ++i) {
    const std::string& id = bundle_ids[i];
    std::optional<std::filesystem::path> file;
    if (icon_folder) file = icon_cache_file(*icon_folder, id, i < versions.size() ? versions[i] : std::string());
    if (file) {
      if (auto cached = cache::read_entry(*file); cached && fits_page(*cached)) {
        on_icon(phones::IconEvent{udid, id, data_url("image/png", *cached)});
        continue;
      }
    }
    jobs.push_back(IconJob{id, std::move(file)});
  }
  if (jobs.empty()) co_return Result<void>{};

  if (icon_folder) {
    std::error_code ignored;  // without the folder, icons are still delivered, only not kept
    std::filesystem::create_directories(*icon_folder, ignored);
  }

  auto provider = co_await find_provider(udid, std::move(at.mux_path));
  if (!provider) co_return std::unexpected(err(provider.error()));

  IconQueue queue(std::move(jobs));
  const PhonePass pass{*provider, queue, run, udid, on_icon, at.icon_reply};
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto workers = phone_pass(pass);
  co_await asio::co_spawn(strand, std::move(workers), asio::use_awaitable);
  co_return Result<void>{};  // whatever the workers achieved
}

}  // namespace voxtrel::ios
