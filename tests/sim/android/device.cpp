#include "sim/android/device.hpp"

#include <algorithm>

namespace voxtrel::sim::android {

std::vector<std::string> default_features() {
  // What an Android 14 phone offers, less what this phone does not serve (of the file service's
  // versions only stat_v2 and ls_v2; delayed acks would change the flow control).
  return {"shell_v2", "cmd", "stat_v2", "ls_v2", "fixed_push_mkdir", "apex", "fixed_push_symlink_timestamp", "remount_shell"};
}

Device::Device(DeviceConfig config, PhoneState state, Events events)
    : config_(std::move(config)), phone_(std::move(state)), events_(std::move(events)) {
  config_.max_payload = std::clamp(config_.max_payload, max_payload_floor, max_payload_limit);
  if (!config_.log.empty()) log_.open(config_.log, std::ios::app);
}

bool Device::has_feature(std::string_view feature) const {
  return std::ranges::find(config_.features, feature) != config_.features.end();
}

std::string Device::banner() const {
  std::string banner = "device::";
  for (const char* name : {"ro.product.name", "ro.product.model", "ro.product.device"})
    banner += std::string(name) + "=" + phone_.prop(name) + ";";
  banner += "features=";
  for (std::size_t i = 0; i < config_.features.size(); ++i) banner += (i ? "," : "") + config_.features[i];
  return banner;
}

bool Device::signature_allowed(std::string_view token, std::string_view signature) {
  std::vector<PublicKey> keys = config_.known_keys.empty() ? std::vector<PublicKey>{} : read_key_file(config_.known_keys);
  {
    std::lock_guard lock(mutex_);
    keys.insert(keys.end(), allowed_.begin(), allowed_.end());
  }
  return std::ranges::any_of(keys, [&](const PublicKey& key) { return signature_matches(key, token, signature); });
}

bool Device::key_allowed(const PublicKey& key) {
  std::vector<PublicKey> keys = config_.known_keys.empty() ? std::vector<PublicKey>{} : read_key_file(config_.known_keys);
  std::lock_guard lock(mutex_);
  return std::ranges::find(keys, key) != keys.end() || std::ranges::find(allowed_, key) != allowed_.end();
}

void Device::allow_key(PublicKey key) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(allowed_, key) == allowed_.end()) allowed_.push_back(std::move(key));
}

namespace {

// One line per service, whatever the command contains.
std::string one_line(std::string_view service) {
  std::string line;
  for (char c : service) {
    if (c == '\n') line += "\\n";
    else if (c != '\0') line += c;
  }
  return line;
}

}  // namespace

void Device::record_service(std::string_view service) {
  std::lock_guard lock(mutex_);
  if (log_.is_open()) log_ << one_line(service) << '\n' << std::flush;
}

void Device::record_reply(std::size_t printed, std::string_view service) {
  std::lock_guard lock(mutex_);
  if (log_.is_open()) log_ << "replied " << printed << ' ' << one_line(service) << '\n' << std::flush;
}

void Device::event(std::string_view what) {
  if (events_) events_(what);
}

}  // namespace voxtrel::sim::android
