#include "sim/ios/pki.hpp"

#include "sim/ios/openssl.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>

namespace voxtrel::sim::ios {

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

namespace {

using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Named pair records keep the traditional "RSA PRIVATE KEY" form; libimobiledevice's userpref.c
// writes its keys with PEM_write_bio_PrivateKey, which gives PKCS#8 "PRIVATE KEY".
std::expected<std::string, std::string> key_pem(EVP_PKEY* key, CertificateShape shape) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  const bool written = bio && (shape == CertificateShape::named
                                   ? PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                                   : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr));
  if (!written) return std::unexpected("cannot write a key: " + openssl_error());
  return bio_text(bio.get());
}

std::expected<std::string, std::string> cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return std::unexpected("cannot write a certificate: " + openssl_error());
  return bio_text(bio.get());
}

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1);
}

const EVP_MD* message_digest(Digest digest) { return digest == Digest::sha1 ? EVP_sha1() : EVP_sha256(); }

// A conventional chain. `issuer` null makes the certificate self-signed with `signer`.
std::expected<CertPtr, std::string> make_named_certificate(EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* signer, bool authority,
                                                           Digest digest) {
  static std::atomic<long> serial{1};
  CertPtr cert(X509_new());
  if (!cert) return std::unexpected(openssl_error());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 10);
  X509_set_pubkey(cert.get(), subject_key);
  if (authority) {
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Pairing Root"), -1, -1, 0);
  }
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert.get()));
  X509* issuer_cert = issuer ? issuer : cert.get();
  const bool extended = authority ? add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE")
                                  : add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE") &&
                                        add_extension(cert.get(), issuer_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  if (!extended || !add_extension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash"))
    return std::unexpected("cannot add an extension: " + openssl_error());
  if (!X509_sign(cert.get(), signer, message_digest(digest)))
    return std::unexpected("cannot sign a certificate: " + openssl_error());
  return cert;
}

enum class Role { root, host, device };

// As libimobiledevice's pair_record_generate_keys_and_certs (common/userpref.c, OpenSSL branch)
// makes them: version 3, serial 0, no names at all, ten years (60*60*24*365*10 s) from now, and
// no authority key identifier. The root has basicConstraints only; the host certificate adds
// keyUsage, and only the device certificate also gets a subjectKeyIdentifier, in this order.
// Signed by the root's key with SHA-1.
std::expected<CertPtr, std::string> make_unnamed_certificate(EVP_PKEY* subject_key, EVP_PKEY* root_key, Role role, Digest digest) {
  CertPtr cert(X509_new());
  if (!cert) return std::unexpected(openssl_error());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0);
  const std::time_t now = std::time(nullptr);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), now);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + 60L * 60 * 24 * 365 * 10);
  X509_set_pubkey(cert.get(), subject_key);
  // userpref.c gives X509V3_set_ctx no issuer, so nothing can point at the root.
  const auto add = [&](int nid, const char* value) { return add_extension(cert.get(), nullptr, nid, value); };
  const char* key_usage = "critical,digitalSignature,keyEncipherment";
  bool extended = false;
  switch (role) {
    case Role::root: extended = add(NID_basic_constraints, "critical,CA:TRUE"); break;
    case Role::host: extended = add(NID_basic_constraints, "critical,CA:FALSE") && add(NID_key_usage, key_usage); break;
    case Role::device:
      extended = add(NID_basic_constraints, "critical,CA:FALSE") && add(NID_subject_key_identifier, "hash") && add(NID_key_usage, key_usage);
      break;
  }
  if (!extended) return std::unexpected("cannot add an extension: " + openssl_error());
  if (!X509_sign(cert.get(), root_key, message_digest(digest))) return std::unexpected("cannot sign a certificate: " + openssl_error());
  return cert;
}

struct Chain {
  CertPtr root, host, device;
};

std::expected<Chain, std::string> make_chain(EVP_PKEY* root_key, EVP_PKEY* host_key, EVP_PKEY* device_key, Digest digest,
                                             CertificateShape shape) {
  const bool named = shape == CertificateShape::named;
  auto root = named ? make_named_certificate(root_key, nullptr, root_key, true, digest)
                    : make_unnamed_certificate(root_key, root_key, Role::root, digest);
  if (!root) return std::unexpected(root.error());
  auto host = named ? make_named_certificate(host_key, root->get(), root_key, false, digest)
                    : make_unnamed_certificate(host_key, root_key, Role::host, digest);
  auto device = named ? make_named_certificate(device_key, root->get(), root_key, false, digest)
                      : make_unnamed_certificate(device_key, root_key, Role::device, digest);
  if (!host || !device) return std::unexpected(host ? device.error() : host.error());
  return Chain{std::move(*root), std::move(*host), std::move(*device)};
}

}  // namespace

std::expected<Credentials, std::string> make_credentials(Digest digest, CertificateShape shape) {
  KeyPtr root_key(EVP_RSA_gen(2048)), host_key(EVP_RSA_gen(2048)), device_key(EVP_RSA_gen(2048));
  if (!root_key || !host_key || !device_key) return std::unexpected("cannot make RSA keys: " + openssl_error());
  auto chain = make_chain(root_key.get(), host_key.get(), device_key.get(), digest, shape);
  if (!chain) return std::unexpected(chain.error());

  Credentials out;
  for (auto [pem, text] : {std::pair{&out.root_certificate, cert_pem(chain->root.get())}, {&out.host_certificate, cert_pem(chain->host.get())},
                           {&out.device_certificate, cert_pem(chain->device.get())}, {&out.root_key, key_pem(root_key.get(), shape)},
                           {&out.host_key, key_pem(host_key.get(), shape)}, {&out.device_key, key_pem(device_key.get(), shape)}}) {
    if (!text) return std::unexpected(text.error());
    *pem = std::move(*text);
  }
  return out;
}

}  // namespace voxtrel::sim::ios
