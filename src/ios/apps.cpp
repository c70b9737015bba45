// The user's apps on one iPhone, and deleting one of them: find the phone, open the
// app-management service through a lockdown session, and ask.
#include "ios/installation.hpp"
#include "ios/ios.hpp"

namespace voxtrel::ios {

namespace {

Access<PhoneConnection> open_installation_proxy(std::string udid, std::string mux_path) {
  auto provider = co_await find_provider(std::move(udid), std::move(mux_path));
  if (!provider) co_return std::unexpected(provider.error());
  std::string service_name = INSTALLATION_PROXY;
  co_return co_await connect_service(*provider, std::move(service_name));
}

}  // namespace

asio::awaitable<Result<std::vector<phones::App>>> list_apps(Endpoints at, std::string udid) {
  auto service = co_await open_installation_proxy(std::move(udid), std::move(at.mux_path));
  if (!service) co_return std::unexpected(err(service.error()));
  auto apps = co_await browse(*service, at.browse);
  if (!apps) co_return std::unexpected(err(apps.error()));
  co_return std::move(*apps);
}

asio::awaitable<Result<void>> uninstall_app(Endpoints at, std::string udid, std::string bundle_id) {
  auto service = co_await open_installation_proxy(std::move(udid), std::move(at.mux_path));
  if (!service) co_return std::unexpected(err(service.error()));
  // The identifier goes to the phone as the page sent it; the phone's answer decides.
  auto done = co_await uninstall(*service, std::move(bundle_id), at.uninstall);
  if (!done) co_return std::unexpected(err(done.error()));
  co_return Result<void>{};
}

}  // namespace voxtrel::ios
