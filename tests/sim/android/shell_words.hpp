// Enough of the shell's grammar for the commands clients send: words with quotes and
// backslashes, and commands chained with ';' or newlines.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::sim::android {

using Words = std::vector<std::string>;

// The commands of a line, each as its words; an error for an unterminated quote.
std::expected<std::vector<Words>, std::string> split_command_line(std::string_view line);

}  // namespace voxtrel::sim::android
