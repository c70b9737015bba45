#include "android/usb/key.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/little_endian.hpp"
#include "base/openssl.hpp"
#include "identity.hpp"

namespace voxtrel::android {

namespace {

namespace fs = std::filesystem;

// The phone's key structure holds exactly 64 words of modulus.
constexpr int KEY_BITS = 2048;
constexpr std::size_t MODULUS_BYTES = KEY_BITS / 8;
constexpr std::size_t TOKEN_BYTES = 20;  // the size of a SHA-1 digest, which the token stands for

using openssl::Bio;
using Bignum = openssl::Handle<BIGNUM, BN_free>;
using BnCtx = openssl::Handle<BN_CTX, BN_CTX_free>;
using PkeyCtx = openssl::Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Pkcs8 = openssl::Handle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// The oldest error OpenSSL queued, as "library: reason"; the queue is left empty so a later
// call does not report this failure again.
std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* library = ERR_lib_error_string(code);
  const char* reason = ERR_reason_error_string(code);
  if (library && reason) return std::string(library) + ": " + reason;
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Anything under the name counts, a dangling link too: we never write over what the user has.
bool taken(const fs::path& file) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

Result<Key> checked(Key key) {
  if (!EVP_PKEY_is_a(key.pkey.get(), "RSA")) return std::unexpected(std::string("the ADB key is not an RSA key"));
  if (int bits = EVP_PKEY_get_bits(key.pkey.get()); bits != KEY_BITS)
    return std::unexpected("the ADB key has " + std::to_string(bits) + " bits; phones accept 2048");
  return key;
}

}  // namespace

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::string client_comment() {
  return ascii::to_lower(identity::PRODUCT_NAME) + "@" + std::string(identity::VERSION);
}

Result<std::filesystem::path> key_path_in(const char* home, const char* userprofile) {
  const char* base = home && *home ? home : userprofile && *userprofile ? userprofile : nullptr;
  if (!base) return std::unexpected(std::string("no home folder"));
  fs::path root(base);
  fs::path shared = root / ".android" / "adbkey";
  if (taken(shared)) return shared;
  fs::path folder = root / ("." + std::string(CLIENT_LABEL));
  fs::path ours = folder / "adbkey";
  if (taken(ours)) return ours;

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto key = generate_key();
  if (!key) return std::unexpected(key.error());
  auto pem = key_pem(*key);
  if (!pem) return std::unexpected(pem.error());
  // When another instance wrote the file meanwhile, its key is as good as ours.
  auto created = create_private_file(ours, *pem);
  if (!created) return std::unexpected(created.error());
  return ours;
}

Result<std::filesystem::path> key_path_from_env() {
  return key_path_in(std::getenv("HOME"), std::getenv("USERPROFILE"));
}

Result<bool> create_private_file(const std::filesystem::path& file, std::string_view contents) {
  // Private from the first byte; O_EXCL and O_NOFOLLOW keep a planted file or link from
  // receiving the key.
  int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(os_error(errno));
  }
  auto fail = [&](int error) -> Result<bool> {
    if (fd >= 0) ::close(fd);
    ::unlink(file.c_str());
    return std::unexpected(os_error(error));
  };
  if (auto written = write_all(fd, contents); !written) {
    ::close(fd);
    ::unlink(file.c_str());
    return std::unexpected(written.error());
  }
  if (::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  return true;
}

Result<Key> generate_key() {
  ERR_clear_error();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Bignum exponent(BN_new());
  if (!ctx || !exponent || !BN_set_word(exponent.get(), RSA_F4) || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), KEY_BITS) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0)
    return std::unexpected(openssl_error("cannot set up RSA key generation"));
  EVP_PKEY* made = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &made) <= 0) return std::unexpected(openssl_error("cannot generate an RSA key"));
  return Key{decltype(Key::pkey)(made)};
}

Result<std::string> key_pem(const Key& key) {
  ERR_clear_error();
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PKCS8PrivateKey(bio.get(), key.pkey.get(), nullptr, nullptr, 0, nullptr, nullptr))
    return std::unexpected(openssl_error("cannot encode the ADB key"));
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Result<Key> parse_key(std::string_view pem) {
  if (pem.size() > MAX_KEY_FILE_BYTES)
    return std::unexpected("the ADB key is larger than " + std::to_string(MAX_KEY_FILE_BYTES) + " bytes");
  ERR_clear_error();
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(openssl_error("cannot read the ADB key"));
  Pkcs8 info(PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio.get(), nullptr, nullptr, nullptr));
  if (!info) return std::unexpected(openssl_error("the ADB key is not a PKCS#8 PEM private key"));
  Key key{decltype(Key::pkey)(EVP_PKCS82PKEY(info.get()))};
  if (!key.pkey) return std::unexpected(openssl_error("the ADB key is not a PKCS#8 PEM private key"));
  return checked(std::move(key));
}

Result<Key> load_key(const std::filesystem::path& file) {
  bool missing = false;
  auto pem = read_small_file(file, MAX_KEY_FILE_BYTES, "the ADB key " + file.string(), &missing);
  if (!pem) {
    // Gone since key_path looked: a key for this connection still lets the user allow it.
    if (missing) return generate_key();
    return std::unexpected(pem.error());
  }
  return parse_key(*pem);
}

std::string public_key_text(const Key& key, std::string_view comment) {
  BIGNUM* raw_n = nullptr;
  BIGNUM* raw_e = nullptr;
  EVP_PKEY_get_bn_param(key.pkey.get(), OSSL_PKEY_PARAM_RSA_N, &raw_n);
  EVP_PKEY_get_bn_param(key.pkey.get(), OSSL_PKEY_PARAM_RSA_E, &raw_e);
  Bignum n(raw_n), e(raw_e);
  ERR_clear_error();
  if (!n || !e || BN_num_bits(n.get()) != KEY_BITS || BN_num_bits(e.get()) > 32) return {};

  std::array<unsigned char, MODULUS_BYTES> modulus{}, r_squared{};
  BnCtx ctx(BN_CTX_new());
  Bignum r(BN_new()), rr(BN_new());
  if (!ctx || !r || !rr || !BN_set_bit(r.get(), 2 * KEY_BITS) || !BN_mod(rr.get(), r.get(), n.get(), ctx.get()) ||
      BN_bn2lebinpad(n.get(), modulus.data(), modulus.size()) < 0 ||
      BN_bn2lebinpad(rr.get(), r_squared.data(), r_squared.size()) < 0) {
    ERR_clear_error();
    return {};
  }

  // -(n^-1) mod 2^32 by Newton's iteration: each step doubles the correct low bits (n is odd).
  std::uint32_t n0 = 0;
  for (int i = 3; i >= 0; --i) n0 = (n0 << 8) | modulus[static_cast<std::size_t>(i)];
  std::uint32_t inverse = n0;
  for (int i = 0; i < 5; ++i) inverse *= 2 - n0 * inverse;

  std::string structure;
  put_u32(structure, MODULUS_BYTES / 4);
  put_u32(structure, -inverse);
  structure.append(reinterpret_cast<const char*>(modulus.data()), modulus.size());
  structure.append(reinterpret_cast<const char*>(r_squared.data()), r_squared.size());
  put_u32(structure, static_cast<std::uint32_t>(BN_get_word(e.get())));

  return base64_encode(structure) + " " + std::string(comment);
}

Result<std::string> sign_token(const Key& key, std::string_view token) {
  if (token.size() != TOKEN_BYTES)
    return std::unexpected("the AUTH token has " + std::to_string(token.size()) + " bytes, expected 20");
  ERR_clear_error();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
  // The token goes in where a SHA-1 digest would: the phone checks it that way, unhashed.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) <= 0)
    return std::unexpected(openssl_error("cannot set up the signature"));
  const auto* input = reinterpret_cast<const unsigned char*>(token.data());
  std::size_t size = 0;
  if (EVP_PKEY_sign(ctx.get(), nullptr, &size, input, token.size()) <= 0)
    return std::unexpected(openssl_error("cannot sign the AUTH token"));
  std::string signature(size, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, input, token.size()) <= 0)
    return std::unexpected(openssl_error("cannot sign the AUTH token"));
  signature.resize(size);
  return signature;
}

}  // namespace voxtrel::android
