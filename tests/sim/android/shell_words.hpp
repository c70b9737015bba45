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

// An unquoted '*' in a word stands as this byte until the shell expands the word against the
// phone's files (expand_globs); no command line a client sends holds it.
inline constexpr char glob_star = '\x01';

// The pipelines of a line, each command as its words; an error for an unterminated quote or a
// '|' with no command on one side.
std::expected<std::vector<Pipeline>, std::string> split_command_line(std::string_view line);

// Pathname expansion as a POSIX shell does it (mksh on the phone): a word with an unquoted '*'
// becomes the paths among `files` it matches, sorted, a star matching within one path part; a
// word that matches none stays as written, its stars as stars.
Words expand_globs(const Words& words, const std::vector<std::string>& files);

}  // namespace voxtrel::sim::android
