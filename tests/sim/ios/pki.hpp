// The certificates of one pairing: a root, the computer's certificate and the phone's, both
// signed by the root, as a computer makes them when a phone first trusts it.
#pragma once
#include <expected>
#include <string>

namespace voxtrel::sim::ios {

// Computers sign pair records with SHA-1; SHA-256 shows whether a client depends on that.
enum class Digest { sha1, sha256 };

// libimobiledevice: what Linux writes (usbmuxd pairs through libimobiledevice's userpref.c):
// serial 0, no subject or issuer name, no authority key identifier. named: a conventional
// chain (a named root, increasing serials) that verifies as a chain.
enum class CertificateShape { libimobiledevice, named };

struct Credentials {
  std::string root_certificate, root_key;
  std::string host_certificate, host_key;
  std::string device_certificate, device_key;  // the key stays on the phone
};

std::expected<Credentials, std::string> make_credentials(Digest digest, CertificateShape shape = CertificateShape::libimobiledevice);

}  // namespace voxtrel::sim::ios
