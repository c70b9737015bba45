#include "sim/ios/phone.hpp"

#include "sim/ios/tls.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace voxtrel::sim::ios {

namespace {

std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size));
  return bytes;
}

std::string upper_uuid() {
  const std::string b = random_bytes(16);
  std::string out;
  char hex[3];
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(b[i]));
    out += hex;
  }
  return out;
}

std::string mac_address() {
  const std::string b = random_bytes(6);
  std::string out;
  char hex[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(hex, sizeof hex, i ? ":%02x" : "%02x", static_cast<unsigned char>(i ? b[i] : (b[i] & 0xfc)));
    out += hex;
  }
  return out;
}

std::optional<int> major_version(std::string_view version) {
  int major = 0;
  const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (error != std::errc() || end == version.data()) return std::nullopt;
  return major;
}

int openssl_version(TlsVersion version) {
  switch (version) {
    case TlsVersion::v1_0: return TLS1_VERSION;
    case TlsVersion::v1_2: return TLS1_2_VERSION;
    case TlsVersion::v1_3: return TLS1_3_VERSION;
  }
  return TLS1_3_VERSION;
}

}  // namespace

TlsServerSetup tls_setup(const PhoneConfig& config, const Credentials& record, const Credentials* impostor) {
  TlsServerSetup setup;
  // A phone presents its own certificate, the one the pair record keeps as DeviceCertificate; an
  // impostor has another key altogether.
  const Credentials& presented = impostor ? *impostor : record;
  setup.certificate = presented.device_certificate;
  setup.key = presented.device_key;
  // After a trust reset the phone has forgotten the host, whatever it presents.
  if (!config.trust_reset_tls) setup.accepted_clients = {record.host_certificate, record.root_certificate};
  if (config.tls_max) {
    setup.max_version = openssl_version(*config.tls_max);
  } else if (const auto major = major_version(config.version); major && *major <= 9) {
    // libimobiledevice's idevice.c caps TLS at 1.0 for devices below 10.0 (issue 817).
    setup.max_version = TLS1_VERSION;
    setup.refuses_newer_hello = true;
  }
  return setup;
}

std::expected<std::unique_ptr<Phone>, std::string> Phone::create(PhoneConfig config, const std::string& system_buid) {
  auto credentials = make_credentials(config.digest, config.certificates);
  if (!credentials) return std::unexpected(credentials.error());
  std::optional<Credentials> impostor;
  if (config.impostor) {
    auto other = make_credentials(config.digest, config.certificates);
    if (!other) return std::unexpected(other.error());
    impostor = std::move(*other);
  }
  auto tls = make_device_context(tls_setup(config, *credentials, impostor ? &*impostor : nullptr));
  if (!tls) return std::unexpected(tls.error());
  std::string host_id = upper_uuid();
  Dict record;
  record.data("DeviceCertificate", credentials->device_certificate)
      .data("EscrowBag", random_bytes(48))
      .data("HostCertificate", credentials->host_certificate)
      .text("HostID", host_id)
      .data("HostPrivateKey", credentials->host_key)
      .data("RootCertificate", credentials->root_certificate)
      .data("RootPrivateKey", credentials->root_key)
      .text("SystemBUID", system_buid)
      .text("UDID", config.udid)
      .text("WiFiMACAddress", mac_address());
  return std::unique_ptr<Phone>(new Phone(std::move(config), record.release(), std::move(host_id), std::move(*tls)));
}

Phone::Phone(PhoneConfig config, Plist record, std::string host_id, SslCtxPtr tls)
    : config_(std::move(config)), record_(std::move(record)), host_id_(std::move(host_id)), tls_(std::move(tls)), apps_(config_.apps) {}

std::optional<std::string> Phone::pair_record() const {
  if (!has_record()) return std::nullopt;
  return serialize(record_.get(), form());
}

bool Phone::grant_trust() { return config_.trust_pending && !trusted_.exchange(true); }

std::expected<void, std::string> Phone::save_pair_record(const std::filesystem::path& dir) const {
  if (!has_record()) return {};
  const auto path = dir / (config_.udid + ".plist");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << serialize(record_.get(), PlistForm::xml);
  if (!file.flush()) return std::unexpected("cannot write " + path.string());
  return {};
}

std::vector<App> Phone::apps() const {
  std::lock_guard lock(mutex_);
  return apps_;
}

bool Phone::remove_app(const std::string& bundle_id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(apps_, [&](const App& app) { return app.bundle_id == bundle_id; }) > 0;
}

bool Phone::icon_fails(const std::string& bundle_id, std::uint32_t times) {
  std::lock_guard lock(mutex_);
  const std::uint32_t seen = ++icon_requests_[bundle_id];
  return times == 0 || seen <= times;
}

std::uint16_t Phone::open_service(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Ports stay unclaimed when a client never connects: keep the table from growing without end.
  if (services_.size() >= 1024) services_.erase(services_.begin());
  const std::uint16_t port = next_port_;
  next_port_ = next_port_ == 65535 ? 49152 : static_cast<std::uint16_t>(next_port_ + 1);
  services_[port] = name;
  return port;
}

std::optional<std::string> Phone::take_service(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  const auto found = services_.find(port);
  if (found == services_.end()) return std::nullopt;
  std::string name = std::move(found->second);
  services_.erase(found);
  return name;
}

}  // namespace voxtrel::sim::ios
