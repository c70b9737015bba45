// The page's files, compressed into the program at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace voxtrel::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::span<const unsigned char> packed;  // zlib stream
  std::size_t size;  // bytes once unpacked
};

// The files of ui/, and the bridge script injected before the page's scripts.
extern const std::span<const EmbeddedFile> ui_files;
extern const std::span<const EmbeddedFile> bridge_files;

// The unpacked bytes of the file at `path`, or none when no such file is embedded.
std::optional<std::string> read_embedded(std::span<const EmbeddedFile> table, std::string_view path);

// The content type for a path, chosen by its extension.
std::string_view content_type(std::string_view path);

}  // namespace voxtrel::shell
