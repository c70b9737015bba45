// Lower-case hexadecimal, as peers and file names want it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace voxtrel {

// `value` in exactly `digits` digits, leading zeros kept and higher digits dropped: (0xab, 4) is "00ab".
std::string hex_digits(std::uint64_t value, int digits);
// Two digits a byte, in order.
std::string hex_bytes(std::span<const std::uint8_t> bytes);
std::string hex_bytes(std::string_view bytes);

}  // namespace voxtrel
