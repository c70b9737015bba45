// One simulated iPhone while the simulator runs: its pairing, its apps as uninstalls change
// them, and the service ports StartService has opened.
#pragma once
#include "sim/ios/openssl.hpp"
#include "sim/ios/phone_config.hpp"
#include "sim/ios/plist.hpp"
#include "sim/ios/tls.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxtrel::sim::ios {

inline constexpr std::uint16_t lockdown_port = 62078;

class Phone {
public:
  static std::expected<std::unique_ptr<Phone>, std::string> create(PhoneConfig config, const std::string& system_buid);

  const PhoneConfig& config() const { return config_; }
  const std::string& host_id() const { return host_id_; }
  SSL_CTX* tls() const { return tls_.get(); }
  PlistForm form() const { return config_.binary_plists ? PlistForm::binary : PlistForm::xml; }

  // Whether this computer holds a pair record for the phone (and the phone still knows its HostID).
  bool has_record() const { return !config_.never_trusted && (!config_.trust_pending || trusted_.load()); }
  // The record the mux hands out; empty for a phone that has not trusted this computer (yet).
  std::optional<std::string> pair_record() const;
  // Writes DIR/<UDID>.plist (XML) for a phone that has a record.
  std::expected<void, std::string> save_pair_record(const std::filesystem::path& dir) const;
  // The user tapped Trust: a phone waiting for it gets its record now. True only for that phone,
  // and only the first time.
  bool grant_trust();

  std::vector<App> apps() const;
  bool remove_app(const std::string& bundle_id);
  // Counts one icon request for the app; whether a failure limited to `times` requests still applies.
  bool icon_fails(const std::string& bundle_id, std::uint32_t times);

  // A fresh port for the service; the next connection to it reaches that service, once.
  std::uint16_t open_service(const std::string& name);
  std::optional<std::string> take_service(std::uint16_t port);

private:
  Phone(PhoneConfig config, Plist record, std::string host_id, SslCtxPtr tls);

  PhoneConfig config_;
  Plist record_;
  std::string host_id_;
  SslCtxPtr tls_;
  mutable std::mutex mutex_;
  std::vector<App> apps_;
  std::map<std::uint16_t, std::string> services_;
  std::map<std::string, std::uint32_t> icon_requests_;
  std::uint16_t next_port_ = 49152;
  std::atomic<bool> trusted_{false};
};

// Phones on iOS 9 and older serve TLS 1.0 only and fail newer hellos; a scenario's tls_max
// overrides the ceiling (and then plays no such failure).
TlsServerSetup tls_setup(const PhoneConfig& config, const Credentials& record, const Credentials* impostor);

}  // namespace voxtrel::sim::ios
