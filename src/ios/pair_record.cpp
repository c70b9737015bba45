#include "ios/pair_record.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "base/ascii.hpp"
#include "ios/plist.hpp"
#include "base/base64.hpp"
#include "base/openssl.hpp"

namespace voxtrel::ios {

namespace {

bool readable_pem_certificate(std::string_view pem) {
  return openssl::read_pem_certificate(pem) != nullptr;
}

std::string pem_block(std::string_view der) {
  const std::string base64 = base64_encode(der);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

bool is_base64_text(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return ascii::is_alnum(c) || c == '+' || c == '/' || c == '=' || ascii::is_space(c);
  });
}

}  // namespace

std::optional<std::string> certificate_pem(std::string_view raw) {
  std::string pem;
  if (raw.find("-----BEGIN") != std::string_view::npos && raw.find("-----END") != std::string_view::npos) {
    pem = std::string(raw);
  } else if (is_base64_text(raw)) {
    auto der = base64_decode(raw);
    if (!der || der->empty()) return std::nullopt;
    pem = pem_block(std::string_view(reinterpret_cast<const char*>(der->data()), der->size()));
  } else {
    pem = pem_block(raw);
  }
  if (!readable_pem_certificate(pem)) return std::nullopt;
  return pem;
}

std::expected<PairRecord, AccessError> parse_pair_record(std::string_view bytes) {
  const AccessError unparsed = unexpected_response("failed to parse raw pairing file from bytes");
  auto dict = plist::parse_dict(bytes);
  if (!dict) return std::unexpected(unparsed);
  plist_t d = dict->get();
  auto host_id = plist::string_at(d, "HostID");
  auto buid = plist::string_at(d, "SystemBUID");
  auto host_cert = plist::data_at(d, "HostCertificate");
  auto host_key = plist::data_at(d, "HostPrivateKey");
  auto root_cert = plist::data_at(d, "RootCertificate");
  auto device_cert = plist::data_at(d, "DeviceCertificate");
  auto root_key = plist::data_at(d, "RootPrivateKey");
  auto wifi = plist::string_at(d, "WiFiMACAddress");
  if (!host_id || !buid || !host_cert || !host_key || !root_cert || !device_cert || !root_key || !wifi)
    return std::unexpected(unparsed);
  // The optional fields must still have their types when present.
  plist_t escrow = plist_dict_get_item(d, "EscrowBag");
  plist_t udid = plist_dict_get_item(d, "UDID");
  if ((escrow && plist_get_node_type(escrow) != PLIST_DATA) || (udid && plist_get_node_type(udid) != PLIST_STRING))
    return std::unexpected(unparsed);

  auto host_pem = certificate_pem(*host_cert);
  auto root_pem = certificate_pem(*root_cert);
  auto device_pem = certificate_pem(*device_cert);
  if (!host_pem || !root_pem || !device_pem)
    return std::unexpected(unexpected_response("failed to convert raw pairing file into pairing file"));
  return PairRecord{*host_id,  *buid,           *host_pem, *host_key, *root_pem, *device_pem, *root_key, *wifi,
                    plist::data_at(d, "EscrowBag"), plist::string_at(d, "UDID")};
}

}  // namespace voxtrel::ios
