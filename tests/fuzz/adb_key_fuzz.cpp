// The program's ADB key file: a user's existing ~/.android/adbkey is read as it is, so its text
// is outside input. A key that loads must give the public key text a phone stores and sign a
// token.
#include <openssl/evp.h>

#include "android/usb/key.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto key = parse_key(fuzz::bytes_of(data, size));
  if (!key) {
    FUZZ_CHECK_TEXT(fuzz::one_line(key.error()), key.error());
    return 0;
  }
  // Base64 of the 524-byte structure, then the comment.
  std::string text = public_key_text(*key, "fuzz@host");
  if (!text.empty()) {
    FUZZ_CHECK(text.size() == 4 * ((524 + 2) / 3) + 1 + 9);
    FUZZ_CHECK(text.ends_with(" fuzz@host"));
  }
  auto signature = sign_token(*key, std::string(20, '\x5a'));
  if (signature) {
    FUZZ_CHECK(signature->size() == 256);
  } else {
    FUZZ_CHECK_TEXT(fuzz::one_line(signature.error()), signature.error());
  }
  return 0;
}
