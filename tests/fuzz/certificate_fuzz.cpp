// One certificate of a pair record, as PEM text, Base64 text or DER bytes.
#include "fuzz.hpp"
#include "ios/pair_record.hpp"

using namespace voxtrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pem = ios::certificate_pem(fuzz::bytes_of(data, size));
  if (!pem) return 0;
  FUZZ_CHECK(pem->find("-----BEGIN") != std::string::npos);
  FUZZ_CHECK(ios::certificate_pem(*pem) == *pem);
  return 0;
}
