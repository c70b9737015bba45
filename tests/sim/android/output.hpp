// What a command printed, in order, on which stream, and how it exited.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::sim::android {

struct Output {
  enum class Stream { out, err };
  struct Chunk {
    Stream stream;
    std::string text;
  };
  std::vector<Chunk> chunks;
  int exit_code = 0;

  void out(std::string_view text) { add(Stream::out, text); }
  void err(std::string_view text) { add(Stream::err, text); }
  void add(Stream stream, std::string_view text) {
    if (text.empty()) return;
    if (!chunks.empty() && chunks.back().stream == stream) chunks.back().text += text;
    else chunks.push_back({stream, std::string(text)});
  }
};

}  // namespace voxtrel::sim::android
