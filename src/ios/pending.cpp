// Stand-in for the iPhone icons, not built yet: it says so plainly.
#include "ios/ios.hpp"

namespace voxtrel::ios {

namespace {
const std::string NOT_BUILT = "iPhone icons are not supported by this build yet";
}

asio::awaitable<phones::Result<void>> app_icons(std::string, std::vector<std::string>, std::vector<std::string>,
                                                std::optional<std::filesystem::path>, phones::IconCallback) {
  co_return std::unexpected(NOT_BUILT);
}

}  // namespace voxtrel::ios
