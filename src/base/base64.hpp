// Standard Base64 (RFC 4648, "+/" and "=" padding), the one alphabet every peer here uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel {

// On one line, padded.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// "data:TYPE;base64,BASE64": how an image travels to the page.
std::string data_url(std::string_view type, std::span<const std::uint8_t> bytes);
std::string data_url(std::string_view type, std::string_view bytes);

// The bytes of padded Base64; white space between characters (line breaks of a PEM block or of
// a phone's base64 tool, a terminal's "\r") is skipped. Anything else, data after padding or a
// group left incomplete fails.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace voxtrel
