#include "shell/embedded.hpp"

#include <zlib.h>

#include <utility>

namespace voxtrel::shell {

std::optional<std::string> read_embedded(std::span<const EmbeddedFile> table, std::string_view path) {
  for (const auto& file : table) {
    if (file.path != path) continue;
    std::string bytes(file.size, '\0');
    uLongf size = file.size;
    if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &size, file.packed.data(), file.packed.size()) != Z_OK ||
        size != file.size)
      return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [extension, type] : TYPES)
    if (path.ends_with(extension)) return type;
  return "application/octet-stream";
}

}  // namespace voxtrel::shell
