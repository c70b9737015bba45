// Removes one package with its data through the package manager.
#include "android/access.hpp"
#include "android/android.hpp"
#include "android/packages.hpp"
#include "android/text.hpp"

namespace voxtrel::android {

phones::Result<void> uninstall_at(const AdbServer& server, const std::string& udid, const std::string& bundle_id) {
  // Checked before anything is sent: nothing but a plain name may reach the command line.
  if (!is_valid_package_name(bundle_id)) return std::unexpected("bad package name");
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  auto output = shell(*phone, "pm uninstall " + bundle_id);
  if (!output) return std::unexpected(output.error());
  std::string_view answer = text::trim(*output);
  if (answer.starts_with("Success")) return {};
  return std::unexpected(std::string(answer));
}

phones::Result<void> uninstall(const std::string& udid, const std::string& bundle_id) {
  return uninstall_at(DEFAULT_SERVER, udid, bundle_id);
}

}  // namespace voxtrel::android
