// The output of the APK-reading command lines: "SIZE MTIME PATH" lines from stat, toolbox's ls -l
// sections, pieces of Base64 between "-" lines, and raw dd output. The first byte says how many
// pieces were asked for.
#include <openssl/evp.h>

#include "android/file_ranges.hpp"
#include "android/text.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

namespace {

std::string base64_lines(const std::vector<std::uint8_t>& bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes.data(), static_cast<int>(bytes.size()))));
  std::string out;
  for (std::size_t at = 0; at < encoded.size(); at += 76) out += encoded.substr(at, 76) + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 16;
  const std::string output = text::decode_utf8_lossy(std::string(fuzz::bytes_of(data + 1, size - 1)));

  for (const auto& [path, identity] : parse_identities(output)) {
    FUZZ_CHECK(!path.empty() && path.find_first_of(" \r\n") == std::string::npos);
    FUZZ_CHECK(output.find(path) != std::string::npos);
  }

  const std::vector<std::string_view> operands{"/data/app/com.a-1/base.apk", "/data/app/com.a-1/split_*.apk",
                                               "/data/app/b/base.apk"};
  for (const auto& [path, identity] : parse_listings(output, operands)) {
    FUZZ_CHECK(path.starts_with("/data/app/") && path.find_first_of(" \r\n*") == std::string::npos);
    FUZZ_CHECK(identity.mtime >= 0 && identity.mtime <= 999999999999);
  }

  // Raw output: all pieces or none, and every piece exactly its size.
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < count; ++i) sizes.push_back(data[0] * (i + 1) % 97);
  auto raw = split_raw(fuzz::bytes_of(data + 1, size - 1), sizes);
  FUZZ_CHECK(raw.size() == count);
  for (std::size_t i = 0; i < count; ++i) {
    FUZZ_CHECK(raw[i].has_value() == raw[0].has_value());
    if (raw[i]) FUZZ_CHECK(raw[i]->size() == sizes[i]);
  }

  auto pieces = split_pieces(output, count);
  FUZZ_CHECK(pieces.size() == count);
  std::size_t decoded = 0;
  for (const auto& piece : pieces)
    if (piece) decoded += piece->size();
  FUZZ_CHECK(decoded <= output.size());

  // What was read, printed again as the phone prints it, reads back the same.
  std::string again;
  for (const auto& piece : pieces) again += "-\n" + (piece ? base64_lines(*piece) : std::string());
  auto back = split_pieces(again, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!pieces[i]) continue;
    FUZZ_CHECK(back[i].has_value());
    FUZZ_CHECK(*back[i] == *pieces[i]);
  }
  return 0;
}
