// Stand-in for the iPhone operations not built yet (app listing, uninstall, icons): they say
// so plainly.
#include "ios/ios.hpp"

namespace voxtrel::ios {

namespace {
const std::string NOT_BUILT = "iPhones are not supported by this build yet";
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
