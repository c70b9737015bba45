// Stand-in for the iPhone side until its usbmuxd and lockdown layers are built: it lists no
// phones it cannot reach and says so plainly.
#include "ios/ios.hpp"

namespace voxtrel::ios {

namespace {
const std::string NOT_BUILT = "iPhones are not supported by this build yet";
}

asio::awaitable<phones::Result<std::vector<phones::Device>>> list_devices() {
  co_return std::unexpected(NOT_BUILT);
}

asio::awaitable<phones::Result<std::vector<phones::App>>> list_apps(std::string) {
  co_return std::unexpected(NOT_BUILT);
}

asio::awaitable<phones::Result<void>> uninstall_app(std::string, std::string) {
  co_return std::unexpected(NOT_BUILT);
}

asio::awaitable<phones::Result<void>> app_icons(std::string, std::vector<std::string>, std::vector<std::string>,
                                                std::optional<std::filesystem::path>, phones::IconCallback) {
  co_return std::unexpected(NOT_BUILT);
}

}  // namespace voxtrel::ios
