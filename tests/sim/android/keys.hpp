// Host keys in the Android public-key format, and checking a host's signature over our token.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::sim::android {

inline constexpr std::size_t token_size = 20;

struct PublicKey {
  std::string modulus;  // big-endian, 256 bytes
  std::uint32_t exponent = 0;
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// One "BASE64 comment" line (a trailing NUL or newline is fine); nothing if it is not a
// well-formed 2048-bit key.
std::optional<PublicKey> parse_public_key(std::string_view line);

// Every well-formed key in the file, one per line; a missing file has none.
std::vector<PublicKey> read_key_file(const std::filesystem::path& path);

// PKCS#1 v1.5 with the SHA-1 DigestInfo, over the token as if it were the digest.
bool signature_matches(const PublicKey& key, std::string_view token, std::string_view signature);

std::string random_token();

}  // namespace voxtrel::sim::android
