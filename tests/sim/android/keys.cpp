#include "sim/android/keys.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "base/little_endian.hpp"

namespace voxtrel::sim::android {

namespace {

constexpr std::size_t modulus_words = 64;
constexpr std::size_t key_struct_size = 4 + 4 + 4 * modulus_words * 2 + 4;
// No honest key line comes close; anything longer is not worth decoding.
constexpr std::size_t max_line = 4096;

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

std::uint32_t le32(std::string_view bytes, std::size_t at) { return u32(bytes_of(bytes), at); }

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t length = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
  out.resize(length);
  return out;
}

Pkey make_rsa_key(const PublicKey& key) {
  Bignum n(BN_bin2bn(reinterpret_cast<const unsigned char*>(key.modulus.data()), static_cast<int>(key.modulus.size()), nullptr));
  Bignum e(BN_new());
  if (!n || !e || !BN_set_word(e.get(), key.exponent)) return nullptr;
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return nullptr;
  return Pkey(raw);
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view line) {
  if (line.size() > max_line) return std::nullopt;
  const auto end = line.find_first_of(" \t\r\n", 0);
  std::string_view text = line.substr(0, end);
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  const auto raw = base64_decode(text);
  if (!raw || raw->size() != key_struct_size || le32(*raw, 0) != modulus_words) return std::nullopt;
  PublicKey key;
  // The struct keeps the modulus as little-endian 32-bit words, least significant first.
  const std::string_view little = std::string_view(*raw).substr(8, 4 * modulus_words);
  key.modulus.resize(little.size());
  std::reverse_copy(little.begin(), little.end(), key.modulus.begin());
  key.exponent = le32(*raw, key_struct_size - 4);
  if (key.exponent < 3 || (static_cast<unsigned char>(key.modulus.back()) & 1) == 0) return std::nullopt;
  return key;
}

std::vector<PublicKey> read_key_file(const std::filesystem::path& path) {
  std::vector<PublicKey> keys;
  std::ifstream in(path);
  std::string line;
  // Bounded so that a runaway file cannot hold the session for long.
  for (int count = 0; count < 1000 && std::getline(in, line); ++count)
    if (auto key = parse_public_key(line)) keys.push_back(std::move(*key));
  return keys;
}

bool signature_matches(const PublicKey& key, std::string_view token, std::string_view signature) {
  if (token.size() != token_size || signature.size() != key.modulus.size()) return false;
  const Pkey pkey = make_rsa_key(key);
  if (!pkey) return false;
  PkeyContext context(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) <= 0)
    return false;
  return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(token.data()), token.size()) == 1;
}

std::string random_token() {
  std::string token(token_size, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(token.data()), static_cast<int>(token.size()));
  return token;
}

}  // namespace voxtrel::sim::android
