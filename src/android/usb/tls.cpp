#include "android/usb/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>

#include "base/openssl.hpp"

namespace voxtrel::android {

namespace {

std::string tls_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS: " + std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return "TLS: " + std::string(what) + ": " + text;
}

// The phone knows us by the key alone; the certificate around it only carries it.
Result<openssl::Certificate> certificate_for(const Key& key) {
  openssl::Certificate cert(X509_new());
  if (!cert) return std::unexpected(tls_error("certificate"));
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string label(CLIENT_LABEL);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(label.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (X509_set_pubkey(cert.get(), key.pkey.get()) != 1 || X509_sign(cert.get(), key.pkey.get(), EVP_sha256()) == 0)
    return std::unexpected(tls_error("certificate"));
  return cert;
}

class TlsTransport final : public AdbTransport {
 public:
  TlsTransport(std::unique_ptr<AdbTransport> inner, openssl::SslContext ctx)
      : inner_(std::move(inner)), ctx_(std::move(ctx)), ssl_(SSL_new(ctx_.get())) {
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_.get(), in_, out_);  // the SSL object owns both
    SSL_set_connect_state(ssl_.get());
  }

  Result<void> handshake(std::chrono::milliseconds limit) {
    for (;;) {
      int rc = SSL_do_handshake(ssl_.get());
      if (auto f = flush(limit); !f) return f;
      if (rc == 1) return {};
      int error = SSL_get_error(ssl_.get(), rc);
      if (error != SSL_ERROR_WANT_READ) return std::unexpected(tls_error("handshake failed"));
      if (auto r = pull(limit); !r) return r;
    }
  }

  Result<void> write(std::string_view bytes, std::chrono::milliseconds limit) override {
    if (bytes.empty()) return {};  // packet boundaries belong to the transport underneath
    if (SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) <= 0)
      return std::unexpected(tls_error("write failed"));
    return flush(limit);
  }

  Result<std::size_t> read(std::span<char> into, std::chrono::milliseconds limit) override {
    for (;;) {
      int n = SSL_read(ssl_.get(), into.data(), static_cast<int>(into.size()));
      if (n > 0) return static_cast<std::size_t>(n);
      int error = SSL_get_error(ssl_.get(), n);
      if (auto f = flush(limit); !f) return std::unexpected(f.error());
      if (error == SSL_ERROR_ZERO_RETURN) return std::unexpected("TLS: the phone closed the connection");
      if (error != SSL_ERROR_WANT_READ) return std::unexpected(tls_error("read failed"));
      if (auto r = pull(limit); !r) return std::unexpected(r.error());
    }
  }

  std::size_t max_packet_size() const override { return 0; }

 private:
  // Sends the records TLS has produced, each as one transfer of the transport underneath.
  Result<void> flush(std::chrono::milliseconds limit) {
    std::array<char, 16 * 1024 + 512> buffer{};
    int n;
    while ((n = BIO_read(out_, buffer.data(), static_cast<int>(buffer.size()))) > 0) {
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      if (auto w = inner_->write(chunk, limit); !w) return w;
      std::size_t packet = inner_->max_packet_size();
      if (packet > 0 && chunk.size() % packet == 0)
        if (auto w = inner_->write({}, limit); !w) return w;
    }
    return {};
  }

  Result<void> pull(std::chrono::milliseconds limit) {
    std::array<char, 16 * 1024> buffer{};
    auto n = inner_->read(buffer, limit);
    if (!n) return std::unexpected(n.error());
    BIO_write(in_, buffer.data(), static_cast<int>(*n));
    return {};
  }

  std::unique_ptr<AdbTransport> inner_;
  openssl::SslContext ctx_;
  openssl::Ssl ssl_;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<AdbTransport>> start_tls(std::unique_ptr<AdbTransport> inner, const Key& key,
                                                std::chrono::milliseconds limit) {
  auto cert = certificate_for(key);
  if (!cert) return std::unexpected(cert.error());
  openssl::SslContext ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::unexpected(tls_error("setup failed"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  if (SSL_CTX_use_certificate(ctx.get(), cert->get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.pkey.get()) != 1)
    return std::unexpected(tls_error("setup failed"));
  // A phone's certificate is made by the phone itself and nothing vouches for it: there is
  // nothing to check it against. The phone, for its part, checks our key.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  auto transport = std::make_unique<TlsTransport>(std::move(inner), std::move(ctx));
  if (auto h = transport->handshake(limit); !h) return std::unexpected(h.error());
  return std::unique_ptr<AdbTransport>(std::move(transport));
}

}  // namespace voxtrel::android
