// What a scenario says about one simulated iPhone: identity, apps and the faults to play.
#pragma once
#include "sim/ios/pki.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxtrel::sim::ios {

// A reply that goes wrong after `after` good replies (pages, progress steps, lockdown answers).
struct Fault {
  // error: a reply with "Error" and/or "ErrorDescription"; drop: the connection closes; stall: no
  // reply ever; garbage: a whole frame that is no property list; oversized: a length prefix past
  // any cap; truncate: half a frame, then the connection closes; endless: replies that never say
  // the work is done, one every `interval`.
  enum class Kind { error, drop, stall, garbage, oversized, truncate, endless };
  Kind kind = Kind::error;
  std::optional<std::string> error;        // "Error"
  std::optional<std::string> description;  // "ErrorDescription"
  std::uint32_t after = 0;
  std::chrono::milliseconds interval{0};
};

struct IconBehaviour {
  // truncate: half the reply, then the connection closes; garbage: a frame that is no property list.
  enum class Failure { none, error, missing, empty, drop, truncate, garbage };
  std::chrono::milliseconds latency{0};
  Failure failure = Failure::none;
  std::uint32_t times = 0;  // the failure meets only the first `times` requests; 0: every one
};

struct App {
  std::string bundle_id;
  std::optional<std::string> display_name;  // CFBundleDisplayName; absent when empty
  std::string name;                         // CFBundleName
  std::string short_version = "1.0";
  std::string version = "1";
  std::string type = "User";
  std::uint64_t static_bytes = 0;
  std::uint64_t dynamic_bytes = 0;
  std::optional<IconBehaviour> icon;
  std::optional<Fault> uninstall_fault;
  bool offloaded = false;           // a placeholder: listed only when the client asks for placeholders
  bool survives_uninstall = false;  // Uninstall reports Complete and the app stays
};

// One entry per connection in the mux's device list, in this order.
enum class Connection { usb, network, network_without_address };

enum class TlsVersion { v1_0, v1_2, v1_3 };

struct PhoneConfig {
  std::string udid;
  std::string name = "iPhone";
  std::string version = "17.5.1";
  std::string product_type = "iPhone15,2";
  std::string build_version = "21F90";
  std::vector<Connection> connections{Connection::usb};
  std::vector<App> apps;
  std::uint32_t page_size = 100;
  bool locked = false;         // values beyond the public few refused with DeviceLocked outside a session
  bool never_trusted = false;  // no pair record at the mux
  bool trust_reset = false;    // a record exists, StartSession answers InvalidHostID
  bool service_tls = false;    // StartService asks for TLS on the service connection
  bool binary_plists = false;  // lockdown and service replies, and the pair record, in binary form
  Digest digest = Digest::sha1;
  CertificateShape certificates = CertificateShape::libimobiledevice;
  bool impostor = false;         // presents a certificate and key that are not the pair record's
  bool trust_reset_tls = false;  // StartSession succeeds, then every client certificate is refused
  // Browse honours ShowPlaceholders; no public source says whether real phones do (pymobiledevice3
  // issue 1602 shows it for Lookup), so a phone that leaves placeholders out of Browse is played too.
  bool browse_placeholders = true;
  bool trust_pending = false;    // no pair record until the simulator is told the user tapped Trust
  std::optional<std::string> password_protected;  // "StartSession" or "StartService": answered PasswordProtected
  std::optional<TlsVersion> tls_max;              // the TLS ceiling; without it, from the version
  std::map<std::string, std::string> value_errors;  // GetValue key (or "*") to the Error it answers
  std::map<std::string, std::chrono::milliseconds> value_delays;  // GetValue key (or "*") to its answer's delay
  std::optional<Fault> lockdown_fault;  // counted per lockdown connection; replies after it are normal
  std::optional<Fault> browse_fault;
  IconBehaviour icons;  // for every app without its own
};

}  // namespace voxtrel::sim::ios
