// One reply of the home-screen service: the icon's PNG bytes, and the data address the page
// receives them in.
#include <openssl/evp.h>

#include "ios.hpp"
#include "base/base64.hpp"
#include "ios/icons.hpp"
#include "ios/lockdown_protocol.hpp"

using namespace voxtrel;
using namespace voxtrel::ios;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::bytes_of(data, size);
  if (bytes.size() < FRAME_HEADER_SIZE) return 0;
  auto length = frame_length(std::span<const char, FRAME_HEADER_SIZE>(bytes.data(), FRAME_HEADER_SIZE));
  if (!length || bytes.size() - FRAME_HEADER_SIZE < *length) return 0;
  auto reply = read_reply(bytes.substr(FRAME_HEADER_SIZE, *length));
  if (!reply) {
    fuzz::check_error(reply.error());
    return 0;
  }
  auto png = icon_png(reply->get());
  if (!png) {
    fuzz::check_error(png.error());
    return 0;
  }
  // The data address decodes back to the same bytes.
  std::string url = data_url("image/png", *png);
  constexpr std::string_view PREFIX = "data:image/png;base64,";
  FUZZ_CHECK(url.starts_with(PREFIX));
  std::string_view base64 = std::string_view(url).substr(PREFIX.size());
  FUZZ_CHECK(base64.size() % 4 == 0);
  std::string decoded(base64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  FUZZ_CHECK(n >= 0);
  std::size_t pad = base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0;
  decoded.resize(static_cast<std::size_t>(n) - pad);
  FUZZ_CHECK(decoded == *png);
  return 0;
}
