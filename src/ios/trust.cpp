#include "ios/trust.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <charconv>

#include "base/openssl.hpp"

namespace voxtrel::ios {

namespace {

// iOS 9 is the last to speak TLS 1.0 only (libimobiledevice caps TLS for these phones: its
// issue 817).
constexpr int LAST_TLS10_MAJOR = 9;

}  // namespace

std::expected<void, AccessError> check_device_certificate(X509* presented, std::string_view device_pem) {
  const AccessError mismatch = error("DeviceCertificateMismatch");
  if (!presented) return std::unexpected(mismatch);
  const auto paired = openssl::read_pem_certificate(device_pem);
  if (!paired) return std::unexpected(mismatch);
  EVP_PKEY* expected = X509_get0_pubkey(paired.get());
  EVP_PKEY* shown = X509_get0_pubkey(presented);
  if (!expected || !shown || EVP_PKEY_eq(expected, shown) != 1) return std::unexpected(mismatch);
  return {};
}

TlsVersions tls_versions_for(std::string_view product_version) {
  int major = 0;
  const auto [end, ec] = std::from_chars(product_version.data(), product_version.data() + product_version.size(), major);
  const bool whole_major = ec == std::errc() && (end == product_version.data() + product_version.size() || *end == '.');
  // Only a phone that says it is old gets the old protocol; anything unreadable is taken as new.
  if (whole_major && major > 0 && major <= LAST_TLS10_MAJOR) return {TLS1_VERSION, TLS1_VERSION};
  return {TLS1_2_VERSION, 0};
}

std::optional<std::string> trust_note(const AccessError& failure) {
  if (failure.kind == "InvalidHostID" || failure.kind == "DeviceCertificateMismatch") return std::string(NOTE_TRUST_LOST);
  // The phone started the session with this record's host ID, then refused its certificates:
  // it was paired again elsewhere or its trust was reset.
  if (failure.kind == "Socket" && failure.text && failure.text->starts_with("TLS handshake failed"))
    return std::string(NOTE_TRUST_LOST);
  if (failure.kind == "PasswordProtected") return std::string(NOTE_UNLOCK);
  return std::nullopt;
}

std::string waiting_note(std::chrono::milliseconds waited, std::chrono::milliseconds patience) {
  return std::string(waited < patience ? NOTE_TAP_TRUST : NOTE_REPLUG);
}

}  // namespace voxtrel::ios
