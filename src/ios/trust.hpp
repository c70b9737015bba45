// What this computer trusts of a phone, without a socket: the certificate the phone must present
// (the one it was paired with), the TLS versions a phone of its age speaks, and what to tell the
// user when the phone does not trust this computer (yet, or any more).
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ios/errors.hpp"

namespace voxtrel::ios {

// The phone presents, as its TLS certificate, the DeviceCertificate the computer made for it when
// it paired. Records written by Linux pairing tools have certificates with no names and no
// authority key identifier, which no chain check can place under the root; so the phone is
// checked by that certificate's public key, which only the phone holds the private half of.
// Fails with kind "DeviceCertificateMismatch" when `presented` is missing or holds another key.
std::expected<void, AccessError> check_device_certificate(X509* presented, std::string_view device_pem);

// The oldest and newest TLS versions to offer a phone (0: as new as OpenSSL offers). Phones on iOS 9 and older speak TLS 1.0 only; every newer one, and one whose
// version cannot be read, gets TLS 1.2 or later.
struct TlsVersions {
  int min = TLS1_2_VERSION;
  int max = 0;
  bool operator==(const TlsVersions&) const = default;
};
TlsVersions tls_versions_for(std::string_view product_version);

// The notes an iPhone is listed with while it cannot be read, each saying what the user can do.
inline constexpr std::string_view NOTE_TAP_TRUST = "Unlock the iPhone and tap Trust";
// usbmuxd asks the phone for trust only when it is plugged in; a phone that was locked then never
// asks, whatever the user does afterwards.
inline constexpr std::string_view NOTE_REPLUG = "Unplug the iPhone, unlock it, plug it in again";
inline constexpr std::string_view NOTE_TRUST_LOST =
    "This iPhone no longer trusts this computer. Unplug it, unlock it, plug it in again and tap Trust";
inline constexpr std::string_view NOTE_UNLOCK = "Unlock the iPhone to read its apps";

// The note for a failure of the trusted session, or nothing when the failure says nothing about
// trust (a slow phone, a broken cable).
std::optional<std::string> trust_note(const AccessError& failure);

// The note for a phone that has no pair record, `waited` after it was first seen without one.
std::string waiting_note(std::chrono::milliseconds waited, std::chrono::milliseconds patience);

}  // namespace voxtrel::ios
