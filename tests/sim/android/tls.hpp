// The phone's end of ADB over TLS: a TLS 1.3 server over in-memory buffers with a self-signed
// certificate. It asks for the host's certificate and, once connected, tells whose key it was.
#pragma once
#include "sim/android/keys.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::sim::android {

class TlsServer {
public:
  static std::expected<std::unique_ptr<TlsServer>, std::string> create();
  ~TlsServer();

  // Takes bytes from the host; the plaintext they complete is appended to `plain`.
  std::expected<void, std::string> receive(std::string_view cipher, std::string& plain);
  // Plaintext for the host; only once established.
  std::expected<void, std::string> send(std::string_view plain);
  // Bytes for the host: handshake records, then encrypted data.
  std::string take_cipher();
  bool established() const;
  // The RSA key of the host's certificate, once established.
  std::optional<PublicKey> peer_key() const;

private:
  struct State;
  explicit TlsServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace voxtrel::sim::android
