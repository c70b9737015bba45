// Enough of the shell's grammar for the commands clients send: words with quotes and
// backslashes, pipelines joined with '|', and commands chained with ';' or newlines.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::sim::android {

using Words = std::vector<std::string>;
// The commands of one pipeline, in order; a plain command is a pipeline of one.
using Pipeline = std::vector<Words>;

// The pipelines of a line, each command as its words; an error for an unterminated quote or a
// '|' with no command on one side.
std::expected<std::vector<Pipeline>, std::string> split_command_line(std::string_view line);

}  // namespace voxtrel::sim::android
