#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ios/pair_record.hpp"
#include "ios/plist.hpp"

namespace voxtrel::ios {
namespace {

// A self-signed certificate as PEM and as DER.
struct TestCertificate {
  std::string pem, der;
  TestCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(n));
    unsigned char* der_bytes = nullptr;
    int m = i2d_X509(cert, &der_bytes);
    der.assign(reinterpret_cast<char*>(der_bytes), static_cast<std::size_t>(m));
    OPENSSL_free(der_bytes);
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void set_data(plist_t d, const char* key, std::string_view bytes) {
  plist_dict_set_item(d, key, plist_new_data(bytes.data(), bytes.size()));
}

std::string record(const TestCertificate& c, std::string_view host_cert, const char* without = nullptr) {
  auto d = plist::new_dict();
  auto text = [&](const char* key, const char* value) { if (!without || std::string_view(without) != key) plist::set_string(d.get(), key, value); };
  auto data = [&](const char* key, std::string_view value) { if (!without || std::string_view(without) != key) set_data(d.get(), key, value); };
  text("HostID", "2B9C-HOST");
  text("SystemBUID", "8A1F-BUID");
  data("HostCertificate", host_cert);
  data("HostPrivateKey", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  data("RootCertificate", c.pem);
  data("DeviceCertificate", c.pem);
  data("RootPrivateKey", "key");
  text("WiFiMACAddress", "aa:bb:cc:dd:ee:ff");
  return plist::to_xml(d.get());
}

TEST(IosPairRecord, ReadsCertificatesAsPemBase64OrDer) {
  TestCertificate c;
  for (const std::string& host : {c.pem, base64(c.der), base64(c.der).insert(40, "\n  "), c.der}) {
    auto parsed = parse_pair_record(record(c, host));
    ASSERT_TRUE(parsed) << err(parsed.error());
    EXPECT_EQ(parsed->host_id, "2B9C-HOST");
    EXPECT_EQ(parsed->system_buid, "8A1F-BUID");
    EXPECT_TRUE(parsed->host_certificate.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(certificate_pem(parsed->host_certificate), parsed->host_certificate);
    EXPECT_FALSE(parsed->escrow_bag);
  }
}

TEST(IosPairRecord, RefusesRecordsWithMissingFieldsOrUnreadableCertificates) {
  TestCertificate c;
  const std::string unparsed = "UnexpectedResponse(\"failed to parse raw pairing file from bytes\")";
  for (const char* key : {"HostID", "SystemBUID", "HostCertificate", "HostPrivateKey", "RootCertificate",
                          "DeviceCertificate", "RootPrivateKey", "WiFiMACAddress"})
    EXPECT_EQ(err(parse_pair_record(record(c, c.pem, key)).error()), unparsed) << key;
  EXPECT_EQ(err(parse_pair_record("garbage").error()), unparsed);
  EXPECT_EQ(err(parse_pair_record(record(c, "-----BEGIN CERTIFICATE-----\nnope\n-----END CERTIFICATE-----\n")).error()),
            "UnexpectedResponse(\"failed to convert raw pairing file into pairing file\")");
  EXPECT_EQ(err(parse_pair_record(record(c, "not base64 at all!")).error()),
            "UnexpectedResponse(\"failed to convert raw pairing file into pairing file\")");
}

}  // namespace
}  // namespace voxtrel::ios
