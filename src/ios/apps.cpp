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

asio::awaitable<Result<std::vector<phones::App>>> list_apps_at(std::string udid, std::string mux_path,
                                                               OperationLimits limits) {
  auto service = co_await open_installation_proxy(std::move(udid), std::move(mux_path));
  if (!service) co_return std::unexpected(err(service.error()));
  auto apps = co_await browse(*service, limits);
  if (!apps) co_return std::unexpected(err(apps.error()));
  co_return std::move(*apps);
}

asio::awaitable<Result<void>> uninstall_app_at(std::string udid, std::string bundle_id, std::string mux_path,
                                               OperationLimits limits) {
  auto service = co_await open_installation_proxy(std::move(udid), std::move(mux_path));
  if (!service) co_return std::unexpected(err(service.error()));
  // The identifier goes to the phone as the page sent it; the phone's answer decides.
  auto done = co_await uninstall(*service, std::move(bundle_id), limits);
  if (!done) co_return std::unexpected(err(done.error()));
  co_return Result<void>{};
}

asio::awaitable<Result<std::vector<phones::App>>> list_apps(std::string udid) {
  return list_apps_at(std::move(udid), MUX_ADDRESS, BROWSE_LIMITS);
}

asio::awaitable<Result<void>> uninstall_app(std::string udid, std::string bundle_id) {
  return uninstall_app_at(std::move(udid), std::move(bundle_id), MUX_ADDRESS, UNINSTALL_LIMITS);
}

}  // namespace voxtrel::ios
