// Plain POSIX file work shared by the key store, the cache and the sockets: the text of an OS
// error, writing all of a buffer, reading a small file without trusting what sits at its name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace voxtrel {

// What errno `error_number` means, as one line ("No such file or directory").
std::string os_error(int error_number);

// Every byte to `fd`, through short writes and interruptions; the OS's text on failure.
Result<void> write_all(int fd, std::string_view bytes);

// A file's bytes, at most `max_bytes` of them ("WHAT is larger than N bytes" past that, `what`
// naming the file for the user). A pipe under the name is never waited on: without a writer it
// reads as empty. `missing` tells a file that is not there from one that could not be read.
Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t max_bytes, std::string_view what,
                                    bool* missing = nullptr);

}  // namespace voxtrel
