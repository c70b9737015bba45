// The "PairRecordData" usbmuxd hands over: a property list with IDs, certificates and keys, and
// the TLS context the program makes from it.
#include "ios.hpp"
#include "ios/lockdown.hpp"
#include "ios/pair_record.hpp"

using namespace voxtrel;
using namespace voxtrel::ios;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = parse_pair_record(fuzz::bytes_of(data, size));
  if (!record) {
    fuzz::check_error(record.error());
    return 0;
  }
  // Every certificate kept is readable PEM and stays as it is when read again.
  for (const std::string* pem : {&record->host_certificate, &record->root_certificate, &record->device_certificate}) {
    FUZZ_CHECK(pem->find("-----BEGIN") != std::string::npos);
    FUZZ_CHECK(certificate_pem(*pem) == *pem);
  }
  auto context = tls_context(*record);
  if (!context) fuzz::check_error(context.error());
  return 0;
}
