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

// The client keys a context accepts, owned by the context itself.
struct AcceptedKeys {
  std::vector<KeyPtr> keys;
};

void free_accepted(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<AcceptedKeys*>(data); }

int accepted_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_accepted);
  return index;
}

// A phone knows the pair record's certificates, not a chain: it takes the client whose key is the
// host's (pymobiledevice3 and most clients present HostCertificate) or the root's
// (libimobiledevice's idevice.c presents RootCertificate with RootPrivateKey). Chain errors on
// the way (the nameless certificates look self-signed) do not matter; the leaf's key does.
int check_client(int, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* accepted = ssl ? static_cast<const AcceptedKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), accepted_index())) : nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  EVP_PKEY* key = leaf ? X509_get0_pubkey(leaf) : nullptr;
  if (accepted && key)
    for (const auto& known : accepted->keys)
      if (EVP_PKEY_eq(known.get(), key) == 1) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// Phones on iOS 9 and older fail a handshake whose hello offers TLS 1.2 or later, while TLS 1.0
// and 1.1 hellos work (libimobiledevice issue 817: TLS_method fails on iOS 7.1.2 and 8.3,
// TLSv1_method and TLSv1_1_method work, TLSv1_2_method fails).
int refuse_newer_hello(SSL* ssl, int* alert, void*) {
  if (SSL_client_hello_get0_legacy_version(ssl) <= TLS1_1_VERSION) return SSL_CLIENT_HELLO_SUCCESS;
  *alert = SSL_AD_PROTOCOL_VERSION;
  return SSL_CLIENT_HELLO_ERROR;
}

}  // namespace

KeyPtr certificate_key(const std::string& pem) {
  const CertPtr cert = read_cert(pem);
  return KeyPtr(cert ? X509_get_pubkey(cert.get()) : nullptr);
}

std::expected<SslCtxPtr, std::string> make_device_context(const TlsServerSetup& setup) {
  SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context) return std::unexpected("cannot make a TLS context: " + openssl_error());
  // Pair records are SHA-1 signed and old phones speak TLS 1.0: the default level refuses both.
  SSL_CTX_set_security_level(context.get(), 0);
  SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(context.get(), setup.max_version);
  if (setup.refuses_newer_hello) SSL_CTX_set_client_hello_cb(context.get(), refuse_newer_hello, nullptr);
  const CertPtr cert = read_cert(setup.certificate);
  const KeyPtr key = read_key(setup.key);
  if (!cert || !key) return std::unexpected("cannot read the phone's certificate: " + openssl_error());
  if (SSL_CTX_use_certificate(context.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
    return std::unexpected("cannot load the phone's certificate: " + openssl_error());
  auto accepted = std::make_unique<AcceptedKeys>();
  for (const auto& pem : setup.accepted_clients) {
    KeyPtr client = certificate_key(pem);
    if (!client) return std::unexpected("cannot read a client certificate: " + openssl_error());
    accepted->keys.push_back(std::move(client));
  }
  if (accepted_index() < 0 || SSL_CTX_set_ex_data(context.get(), accepted_index(), accepted.get()) != 1)
    return std::unexpected("cannot keep the client keys: " + openssl_error());
  accepted.release();  // the context frees it
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, check_client);
  // One handshake per connection: no tickets to hand out, and nothing left unread at StopSession.
  SSL_CTX_set_num_tickets(context.get(), 0);
  return context;
}

}  // namespace voxtrel::sim::ios
