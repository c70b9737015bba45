// What the computer trusts of a phone, without a socket: the certificate a phone must present,
// the TLS versions each phone is offered, and the note for each way trust can be missing.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "ios/trust.hpp"

namespace voxtrel::ios {
namespace {

using namespace std::chrono_literals;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A certificate for `key` as Linux pairing writes them: serial 0, no names, signed by `signer`.
Cert nameless_certificate(EVP_PKEY* key, EVP_PKEY* signer, long serial = 0) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_sign(cert.get(), signer, EVP_sha1());
  return cert;
}

std::string pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

TEST(IosTrust, APhoneMustPresentTheKeyOfTheCertificateItWasPairedWith) {
  Key root(EVP_RSA_gen(2048)), device(EVP_RSA_gen(2048)), other(EVP_RSA_gen(2048));
  const Cert paired = nameless_certificate(device.get(), root.get());
  const std::string record = pem(paired.get());
  // The same key under another certificate (made again, or signed otherwise) is still the phone.
  const Cert same_key = nameless_certificate(device.get(), device.get(), 7);
  const Cert impostor = nameless_certificate(other.get(), root.get());
  const Cert root_itself = nameless_certificate(root.get(), root.get());
  struct Case {
    const char* what;
    X509* presented;
    std::string record;
    bool accepted;
  };
  const Case cases[] = {
      {"the paired certificate", paired.get(), record, true},
      {"another certificate of the same key", same_key.get(), record, true},
      {"a certificate of another key, signed by the same root", impostor.get(), record, false},
      {"the root", root_itself.get(), record, false},
      {"no certificate", nullptr, record, false},
      {"a record whose certificate cannot be read", paired.get(), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       false},
  };
  for (const auto& c : cases) {
    auto checked = check_device_certificate(c.presented, c.record);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.what;
    if (!checked) {
      EXPECT_EQ(err(checked.error()), "DeviceCertificateMismatch") << c.what;
    }
  }
}

TEST(IosTrust, OnlyAPhoneThatSaysItIsOldIsOfferedTls10) {
  const TlsVersions old{TLS1_VERSION, TLS1_VERSION}, modern{TLS1_2_VERSION, 0};
  const std::pair<const char*, TlsVersions> cases[] = {
      {"9.3.5", old}, {"9", old},     {"7.1.2", old},   {"10.0", modern}, {"17.5.1", modern}, {"26.2.1", modern},
      {"", modern},   {"0.1", modern}, {"9x", modern}, {"-9", modern},   {"99999999999999999999", modern},
  };
  for (const auto& [version, expected] : cases) EXPECT_EQ(tls_versions_for(version), expected) << version;
  EXPECT_EQ(TlsVersions{}, modern);
}

TEST(IosTrust, EachFailureOfTrustGetsTheNoteThatSaysWhatToDo) {
  const std::pair<AccessError, std::optional<std::string_view>> cases[] = {
      {error("InvalidHostID"), NOTE_TRUST_LOST},
      {error("DeviceCertificateMismatch"), NOTE_TRUST_LOST},
      {error("Socket", "TLS handshake failed: tlsv1 alert unknown ca (SSL routines)"), NOTE_TRUST_LOST},
      {error("PasswordProtected"), NOTE_UNLOCK},
      // Nothing to do with trust: a slow or unplugged phone says so when its apps are listed.
      {error("Socket", "TLS handshake did not finish within 3 s"), std::nullopt},
      {error("Socket", "End of file"), std::nullopt},
      {error("UnknownErrorType", "Busy"), std::nullopt},
  };
  for (const auto& [failure, note] : cases) {
    const auto got = trust_note(failure);
    EXPECT_EQ(got.has_value(), note.has_value()) << err(failure);
    if (got && note) {
      EXPECT_EQ(*got, *note) << err(failure);
    }
  }
  EXPECT_EQ(waiting_note(0ms, 30s), NOTE_TAP_TRUST);
  EXPECT_EQ(waiting_note(29999ms, 30s), NOTE_TAP_TRUST);
  EXPECT_EQ(waiting_note(30s, 30s), NOTE_REPLUG);
}

}  // namespace
}  // namespace voxtrel::ios
