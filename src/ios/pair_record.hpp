// The pair record the computer keeps once the user has trusted it on the phone: the IDs sent
// when a session starts and the certificates of its TLS.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ios/errors.hpp"

namespace voxtrel::ios {

struct PairRecord {
  std::string host_id;
  std::string system_buid;
  std::string host_certificate;    // PEM
  std::string host_private_key;    // PEM, checked only when TLS is set up
  std::string root_certificate;    // PEM
  std::string device_certificate;  // PEM
  std::string root_private_key;
  std::string wifi_mac_address;
  std::optional<std::string> escrow_bag;
  std::optional<std::string> udid;
};

// The record from the "PairRecordData" bytes (a property list, XML or binary).
std::expected<PairRecord, AccessError> parse_pair_record(std::string_view bytes);

// A certificate given as PEM text, Base64 text or DER bytes, as PEM text; nothing when it
// cannot be read as a certificate.
std::optional<std::string> certificate_pem(std::string_view raw);

}  // namespace voxtrel::ios
