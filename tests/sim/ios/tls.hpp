// The phone's TLS server for lockdown sessions and services: a certificate of its own, and a
// client certificate it recognises by public key, never by chain (pair record certificates
// have no names, so no chain can be built from them).
#pragma once
#include "sim/ios/openssl.hpp"

#include <expected>
#include <string>
#include <vector>

namespace voxtrel::sim::ios {

struct TlsServerSetup {
  std::string certificate, key;  // PEM: what the phone presents
  // PEM certificates whose public keys a client may present; empty refuses every client.
  std::vector<std::string> accepted_clients;
  int max_version = TLS1_3_VERSION;
  // The handshake fails outright when the client's hello offers more than TLS 1.1.
  bool refuses_newer_hello = false;
};

std::expected<SslCtxPtr, std::string> make_device_context(const TlsServerSetup& setup);

// The public key of a PEM certificate; null when it is none.
KeyPtr certificate_key(const std::string& pem);

}  // namespace voxtrel::sim::ios
