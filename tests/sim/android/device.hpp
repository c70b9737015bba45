// One simulated phone as hosts see it: its settings, its scripted state, the keys it trusts,
// and where it reports what happened. Shared by every connection to it.
#pragma once
#include "sim/android/keys.hpp"
#include "sim/android/phone.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::sim::android {

enum class AuthMode {
  off,     // no authentication: CNXN is answered at once
  known,   // only keys in the known-keys file; offered public keys are never allowed
  accept,  // like known, but an offered public key is allowed (the user taps Allow)
  silent,  // after the token, the phone answers nothing more
  refuse,  // like known, but an offered public key is answered with a new token (the user declined)
};

enum class HandshakeMode {
  normal,
  silent,  // the host's CNXN is never answered
  okay,    // the host's CNXN is answered with an OKAY, which no phone sends there
};

inline constexpr std::size_t max_payload_limit = 1024 * 1024;
inline constexpr std::size_t max_payload_floor = 1024;

std::vector<std::string> default_features();

// A cable's rate (DeviceConfig::link_rate): how many bytes may go to the host now. Time the link
// stood idle earns at most a twentieth of a second's worth: a cable does not save up.
class LinkRate {
public:
  using Clock = std::chrono::steady_clock;
  explicit LinkRate(std::uint64_t rate) : rate_(rate) {}
  std::size_t allowed(Clock::time_point now = Clock::now()) {
    if (rate_ == 0) return SIZE_MAX;
    const double cap = static_cast<double>(rate_) / 20;
    if (last_ != Clock::time_point{}) credit_ += std::chrono::duration<double>(now - last_).count() * static_cast<double>(rate_);
    else credit_ = cap;
    last_ = now;
    credit_ = std::min(credit_, cap);
    return credit_ < 1 ? 0 : static_cast<std::size_t>(credit_);
  }
  void used(std::size_t bytes) {
    if (rate_ != 0) credit_ -= static_cast<double>(bytes);
  }

private:
  std::uint64_t rate_;
  double credit_ = 0;
  Clock::time_point last_{};
};

struct DeviceConfig {
  std::vector<std::string> features = default_features();
  AuthMode auth = AuthMode::off;
  HandshakeMode handshake = HandshakeMode::normal;
  std::size_t max_payload = max_payload_limit;
  std::chrono::milliseconds accept_delay{0};
  std::filesystem::path known_keys;  // re-read at every signature, so tests may write it late
  std::filesystem::path log;         // every OPENed service, one line each, and what each command
                                     // printed (Device::record_reply); empty for none
  bool tls = false;                  // answer CNXN with STLS and authenticate the host by its TLS certificate
  // Bytes a second the link carries to the host, as a USB cable's real rate; 0: as fast as it goes.
  std::uint64_t link_rate = 0;
};

class Device {
public:
  // Receives short event words (e.g. "signature-accepted") from any connection's thread.
  using Events = std::function<void(std::string_view)>;

  Device(DeviceConfig config, PhoneState state, Events events = {});

  const DeviceConfig& config() const { return config_; }
  Phone& phone() { return phone_; }
  bool has_feature(std::string_view feature) const;
  std::string banner() const;

  bool signature_allowed(std::string_view token, std::string_view signature);
  bool key_allowed(const PublicKey& key);
  void allow_key(PublicKey key);

  void record_service(std::string_view service);
  // After a shell command of `service` finished: "replied N SERVICE", N the bytes it printed
  // on stdout (before a PTY's conversion), so tests can count what each command transferred.
  void record_reply(std::size_t printed, std::string_view service);
  void event(std::string_view what);

private:
  DeviceConfig config_;
  Phone phone_;
  Events events_;
  std::mutex mutex_;
  std::vector<PublicKey> allowed_;
  std::ofstream log_;
};

}  // namespace voxtrel::sim::android
