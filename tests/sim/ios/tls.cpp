#include "sim/ios/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace voxtrel::sim::ios {

namespace {

CertPtr read_cert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr read_key(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace

std::expected<SslCtxPtr, std::string> make_device_context(const Credentials& credentials) {
  SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context) return std::unexpected("cannot make a TLS context: " + openssl_error());
  // Pair records are SHA-1 signed; the default level would refuse to load or check them.
  SSL_CTX_set_security_level(context.get(), 0);
  SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
  const CertPtr device = read_cert(credentials.device_certificate);
  const CertPtr root = read_cert(credentials.root_certificate);
  const KeyPtr key = read_key(credentials.device_key);
  if (!device || !root || !key) return std::unexpected("cannot read the pairing certificates: " + openssl_error());
  if (SSL_CTX_use_certificate(context.get(), device.get()) != 1 || SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 ||
      X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), root.get()) != 1)
    return std::unexpected("cannot load the pairing certificates: " + openssl_error());
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // One handshake per connection: no tickets to hand out, and nothing left unread at StopSession.
  SSL_CTX_set_num_tickets(context.get(), 0);
  return context;
}

}  // namespace voxtrel::sim::ios
