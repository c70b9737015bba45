// The program's own ADB key: where it lives, reading or making it, the public key text a phone
// shows and stores, and signing the phone's AUTH token. No transport here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "records.hpp"

namespace voxtrel::android {

// Our folder under the home folder is "." + CLIENT_LABEL.
inline constexpr std::string_view CLIENT_LABEL = "voxtrel";

// The comment after the public key, which the phone shows: "voxtrel@1.0.0".
std::string client_comment();

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};

// A 2048-bit RSA private key, as load_key gives it.
struct Key {
  std::unique_ptr<EVP_PKEY, KeyFree> pkey;
};

// The key file under `home` (or, without it, `userprofile`); null or empty means unset.
// An existing ~/.android/adbkey is used as it is, so a phone that trusts the SDK tools trusts
// us too; else ~/.voxtrel/adbkey, made on first use.
Result<std::filesystem::path> key_path_in(const char* home, const char* userprofile);

// key_path_in with the environment's HOME and USERPROFILE.
Result<std::filesystem::path> key_path_from_env();

// Creates `file` with mode 0600 and writes `contents`, never replacing or following anything
// already there: false when the name was taken, and the existing file is left alone.
Result<bool> create_private_file(const std::filesystem::path& file, std::string_view contents);

// A fresh 2048-bit RSA key with exponent 65537.
Result<Key> generate_key();

// Unencrypted PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----").
Result<std::string> key_pem(const Key& key);

// A PEM key of 2048 bits is under 2 KiB; the file is the user's, but it is not read without end.
inline constexpr std::size_t MAX_KEY_FILE_BYTES = 64 * 1024;

// Reads a PKCS#8 PEM key. A missing file gives a fresh key for this connection only.
Result<Key> load_key(const std::filesystem::path& file);

// The key from the text of a key file: a 2048-bit RSA key in PKCS#8 PEM.
Result<Key> parse_key(std::string_view pem);

// Base64 of the 524-byte Android RSA public key structure, a space, then `comment`. Empty for a
// key that is not 2048-bit RSA.
std::string public_key_text(const Key& key, std::string_view comment);

// PKCS#1 v1.5 signature of the 20-byte AUTH token, taken as a SHA-1 digest as it is.
Result<std::string> sign_token(const Key& key, std::string_view token);

}  // namespace voxtrel::android
