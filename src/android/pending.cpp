// Stand-in for the Android side until its ADB routes are built: it lists no phones it cannot
// reach and says so plainly.
#include "android/android.hpp"

namespace voxtrel::android {

namespace {
const std::string NOT_BUILT = "Android phones are not supported by this build yet";
}

phones::Result<std::vector<phones::Device>> list_devices() { return std::unexpected(NOT_BUILT); }

phones::Result<std::vector<phones::App>> list_apps(const std::string&) { return std::unexpected(NOT_BUILT); }

phones::Result<void> uninstall(const std::string&, const std::string&) { return std::unexpected(NOT_BUILT); }

}  // namespace voxtrel::android
