// The Android side as the rest of the core sees it. Every operation blocks on ADB or USB
// input and output, so callers run it on the blocking pool.
#pragma once

#include <string>
#include <vector>

#include "records.hpp"

namespace voxtrel::android {

phones::Result<std::vector<phones::Device>> list_devices();
phones::Result<std::vector<phones::App>> list_apps(const std::string& udid);
phones::Result<void> uninstall(const std::string& udid, const std::string& bundle_id);

}  // namespace voxtrel::android
