#include "sim/android/tls.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace voxtrel::sim::android {

namespace {

std::string openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

struct CtxFree { void operator()(SSL_CTX* c) const { SSL_CTX_free(c); } };
struct SslFree { void operator()(SSL* s) const { SSL_free(s); } };
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* x) const { X509_free(x); } };

}  // namespace

struct TlsServer::State {
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* in = nullptr;   // owned by ssl
  BIO* out = nullptr;  // owned by ssl
};

TlsServer::TlsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsServer::~TlsServer() = default;

std::expected<std::unique_ptr<TlsServer>, std::string> TlsServer::create() {
  // A phone makes its own certificate; an EC key keeps that quick.
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_error("phone key"));
  std::unique_ptr<X509, CertFree> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("simulated phone"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return std::unexpected(openssl_error("phone certificate"));

  auto state = std::make_unique<State>();
  state->ctx.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = state->ctx.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1)
    return std::unexpected(openssl_error("phone certificate"));
  // Any host certificate is taken here; whether its key is allowed is the phone's decision after.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
  state->ssl.reset(SSL_new(ctx));
  state->in = BIO_new(BIO_s_mem());
  state->out = BIO_new(BIO_s_mem());
  SSL_set_bio(state->ssl.get(), state->in, state->out);
  SSL_set_accept_state(state->ssl.get());
  return std::unique_ptr<TlsServer>(new TlsServer(std::move(state)));
}

std::expected<void, std::string> TlsServer::receive(std::string_view cipher, std::string& plain) {
  SSL* ssl = state_->ssl.get();
  BIO_write(state_->in, cipher.data(), static_cast<int>(cipher.size()));
  if (!SSL_is_init_finished(ssl)) {
    int rc = SSL_do_handshake(ssl);
    if (rc != 1) {
      int error = SSL_get_error(ssl, rc);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return {};
      return std::unexpected(openssl_error("TLS handshake"));
    }
  }
  char buffer[16384];
  for (;;) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n > 0) {
      plain.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return {};
    if (error == SSL_ERROR_ZERO_RETURN) return std::unexpected(std::string("TLS closed by the host"));
    return std::unexpected(openssl_error("TLS read"));
  }
}

std::expected<void, std::string> TlsServer::send(std::string_view plain) {
  if (plain.empty()) return {};
  if (SSL_write(state_->ssl.get(), plain.data(), static_cast<int>(plain.size())) <= 0)
    return std::unexpected(openssl_error("TLS write"));
  return {};
}

std::string TlsServer::take_cipher() {
  std::string out;
  char buffer[16384];
  int n;
  while ((n = BIO_read(state_->out, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

bool TlsServer::established() const { return SSL_is_init_finished(state_->ssl.get()) == 1; }

std::optional<PublicKey> TlsServer::peer_key() const {
  X509* cert = SSL_get0_peer_certificate(state_->ssl.get());
  if (cert == nullptr) return std::nullopt;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 2048) return std::nullopt;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    return std::nullopt;
  }
  PublicKey result;
  result.modulus.resize(256);
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(result.modulus.data()), 256);
  result.exponent = static_cast<std::uint32_t>(BN_get_word(e));
  BN_free(n);
  BN_free(e);
  return result;
}

}  // namespace voxtrel::sim::android
