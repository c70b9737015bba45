// The pairing the simulated phone plays: certificates shaped as Linux writes them, and a TLS
// server that knows the host by its key, shows the record's device certificate, and speaks the
// TLS versions of the phone's iOS.
#include "sim/ios/pki.hpp"
#include "sim/ios/test_peer.hpp"
#include "sim/ios/tls.hpp"

#include <openssl/x509v3.h>

#include <gtest/gtest.h>

namespace voxtrel::sim::ios {
namespace {

using testing::client_context;
using testing::read_certificate;

const Credentials& shared_credentials() {
  static const Credentials credentials = *make_credentials(Digest::sha1);
  return credentials;
}

struct Extension {
  int nid;
  bool critical;
};

std::vector<Extension> extensions(X509* cert) {
  std::vector<Extension> out;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* extension = X509_get_ext(cert, i);
    out.push_back({OBJ_obj2nid(X509_EXTENSION_get_object(extension)), X509_EXTENSION_get_critical(extension) == 1});
  }
  return out;
}

std::optional<bool> certificate_authority(X509* cert) {
  using Constraints = std::unique_ptr<BASIC_CONSTRAINTS, Freer<BASIC_CONSTRAINTS_free>>;
  const Constraints constraints(static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)));
  if (!constraints) return std::nullopt;
  return constraints->ca != 0;
}

TEST(PairRecordCertificates, DefaultShapeIsWhatLinuxWrites) {
  const Credentials& made = shared_credentials();
  const CertPtr root = read_certificate(made.root_certificate);
  ASSERT_TRUE(root);
  const struct {
    const char* name;
    const std::string& pem;
    std::vector<int> extension_nids;  // in order; no authority key identifier anywhere
    bool authority;
  } cases[] = {
      {"root", made.root_certificate, {NID_basic_constraints}, true},
      {"host", made.host_certificate, {NID_basic_constraints, NID_key_usage}, false},
      {"device", made.device_certificate, {NID_basic_constraints, NID_subject_key_identifier, NID_key_usage}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CertPtr cert = read_certificate(c.pem);
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_get_version(cert.get()), 2);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 0);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(cert.get())), 0);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_issuer_name(cert.get())), 0);
    std::vector<int> nids;
    for (const auto& extension : extensions(cert.get())) {
      nids.push_back(extension.nid);
      EXPECT_EQ(extension.critical, extension.nid != NID_subject_key_identifier) << OBJ_nid2sn(extension.nid);
    }
    EXPECT_EQ(nids, c.extension_nids);
    EXPECT_EQ(certificate_authority(cert.get()), c.authority);
    if (!c.authority) {
      EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    }
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha1WithRSAEncryption);
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(root.get())), 1) << "signed by the root's key";
    int days = 0, seconds = 0;
    ASSERT_TRUE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())));
    EXPECT_EQ(days * 86400L + seconds, 60L * 60 * 24 * 365 * 10);
  }
  for (const std::string* key : {&made.root_key, &made.host_key, &made.device_key})
    EXPECT_TRUE(key->starts_with("-----BEGIN PRIVATE KEY-----\n")) << *key;
}

// What a client meets when it checks the phone as a chain: the nameless shape looks self-signed.
TEST(PairRecordCertificates, ChainCheckAgainstRootFailsOnlyForTheLinuxShape) {
  const auto named = make_credentials(Digest::sha1, CertificateShape::named);
  ASSERT_TRUE(named) << named.error();
  const struct {
    const char* name;
    const Credentials& made;
    int error;
  } cases[] = {{"libimobiledevice", shared_credentials(), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}, {"named", *named, X509_V_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CertPtr root = read_certificate(c.made.root_certificate), device = read_certificate(c.made.device_certificate);
    ASSERT_TRUE(root && device);
    using StorePtr = std::unique_ptr<X509_STORE, Freer<X509_STORE_free>>;
    using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX_free>>;
    const StorePtr store(X509_STORE_new());
    const StoreContextPtr check(X509_STORE_CTX_new());
    ASSERT_EQ(X509_STORE_add_cert(store.get(), root.get()), 1);
    ASSERT_EQ(X509_STORE_CTX_init(check.get(), store.get(), device.get(), nullptr), 1);
    EXPECT_EQ(X509_verify_cert(check.get()), c.error == X509_V_OK ? 1 : 0);
    EXPECT_EQ(X509_STORE_CTX_get_error(check.get()), c.error);
  }
}

struct Handshake {
  bool phone_ok = false;   // the phone's side completed
  bool client_ok = false;  // the client got a byte through the session
  int version = 0;
  CertPtr presented;
};

// One handshake over a socket pair; the phone sends a byte once its side is done, so a client
// certificate refused after the client's own finish (TLS 1.3) shows as well.
Handshake handshake(SSL_CTX* phone, SSL_CTX* client) {
  Handshake result;
  testing::Peer peer([&](Stream& stream, Context&) {
    result.phone_ok = stream.start_tls(phone).has_value();
    if (result.phone_ok) stream.write_all("x");
  });
  if (peer.start_tls(client)) {
    char byte = 0;
    result.client_ok = peer.read_raw(&byte, 1) && byte == 'x';
    result.version = SSL_version(peer.ssl());
    result.presented = CertPtr(SSL_get1_peer_certificate(peer.ssl()));
  }
  peer.join();
  return result;
}

SslCtxPtr phone_context(const PhoneConfig& config, const Credentials* impostor = nullptr) {
  auto context = make_device_context(tls_setup(config, shared_credentials(), impostor));
  return context ? std::move(*context) : nullptr;
}

TEST(PhoneTls, KnowsTheHostByTheKeyOfTheHostOrRootCertificate) {
  const Credentials& record = shared_credentials();
  const auto stranger = make_credentials(Digest::sha1);
  ASSERT_TRUE(stranger) << stranger.error();
  PhoneConfig normal, reset;
  reset.trust_reset_tls = true;
  const struct {
    const char* name;
    const PhoneConfig& phone;
    const std::string& certificate;
    const std::string& key;
    bool accepted;
  } cases[] = {
      {"host certificate", normal, record.host_certificate, record.host_key, true},
      {"root certificate, as libimobiledevice presents", normal, record.root_certificate, record.root_key, true},
      {"another pairing's host certificate", normal, stranger->host_certificate, stranger->host_key, false},
      {"another pairing's root certificate", normal, stranger->root_certificate, stranger->root_key, false},
      {"no certificate", normal, "", "", false},
      {"host certificate after a trust reset", reset, record.host_certificate, record.host_key, false},
      {"root certificate after a trust reset", reset, record.root_certificate, record.root_key, false},
  };
  const CertPtr device = read_certificate(record.device_certificate);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SslCtxPtr phone = phone_context(c.phone), client = client_context(c.certificate, c.key);
    ASSERT_TRUE(phone && client);
    const Handshake done = handshake(phone.get(), client.get());
    EXPECT_EQ(done.phone_ok, c.accepted);
    EXPECT_EQ(done.client_ok, c.accepted);
    if (c.accepted) {
      ASSERT_TRUE(done.presented);
      EXPECT_EQ(X509_cmp(done.presented.get(), device.get()), 0) << "the phone presents the record's DeviceCertificate";
    }
  }
}

TEST(PhoneTls, ImpostorPresentsAnotherKeyButOtherwiseAnswers) {
  const Credentials& record = shared_credentials();
  const auto other = make_credentials(Digest::sha1);
  ASSERT_TRUE(other) << other.error();
  PhoneConfig config;
  config.impostor = true;
  const SslCtxPtr phone = phone_context(config, &*other), client = client_context(record.host_certificate, record.host_key);
  ASSERT_TRUE(phone && client);
  const Handshake done = handshake(phone.get(), client.get());
  ASSERT_TRUE(done.phone_ok && done.client_ok && done.presented);
  const CertPtr device = read_certificate(record.device_certificate);
  EXPECT_NE(X509_cmp(done.presented.get(), device.get()), 0);
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(done.presented.get()), X509_get0_pubkey(device.get())), 1);
}

TEST(PhoneTls, OldPhonesSpeakTlsOneZeroOnly) {
  const Credentials& record = shared_credentials();
  const struct {
    const char* version;
    std::optional<TlsVersion> tls_max;
    int client_max, client_min;
    int negotiated;  // 0: the handshake fails
  } cases[] = {
      {"17.5.1", std::nullopt, 0, TLS1_VERSION, TLS1_3_VERSION},
      {"10.0", std::nullopt, 0, TLS1_VERSION, TLS1_3_VERSION},
      // A client that caps TLS for phones below 10.0, as libimobiledevice does.
      {"9.3.5", std::nullopt, TLS1_VERSION, TLS1_VERSION, TLS1_VERSION},
      {"7.1.2", std::nullopt, TLS1_1_VERSION, TLS1_VERSION, TLS1_VERSION},
      // A hello offering 1.2 or 1.3 fails on them outright, even with 1.0 allowed.
      {"9.3.5", std::nullopt, 0, TLS1_VERSION, 0},
      {"8.3", std::nullopt, TLS1_2_VERSION, TLS1_VERSION, 0},
      // A forced ceiling only caps the version.
      {"17.5.1", TlsVersion::v1_0, 0, TLS1_VERSION, TLS1_VERSION},
      {"17.5.1", TlsVersion::v1_0, 0, TLS1_2_VERSION, 0},
      {"17.5.1", TlsVersion::v1_2, 0, TLS1_VERSION, TLS1_2_VERSION},
      {"9.3.5", TlsVersion::v1_2, 0, TLS1_VERSION, TLS1_2_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " client max " + std::to_string(c.client_max) + " min " + std::to_string(c.client_min));
    PhoneConfig config;
    config.version = c.version;
    config.tls_max = c.tls_max;
    const SslCtxPtr phone = phone_context(config), client = client_context(record.host_certificate, record.host_key, c.client_max, c.client_min);
    ASSERT_TRUE(phone && client);
    const Handshake done = handshake(phone.get(), client.get());
    EXPECT_EQ(done.phone_ok, c.negotiated != 0);
    EXPECT_EQ(done.client_ok, c.negotiated != 0);
    if (c.negotiated) {
      EXPECT_EQ(done.version, c.negotiated);
    }
  }
}

}  // namespace
}  // namespace voxtrel::sim::ios
