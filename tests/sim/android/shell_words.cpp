#include "sim/android/shell_words.hpp"

namespace voxtrel::sim::android {

std::expected<std::vector<Pipeline>, std::string> split_command_line(std::string_view line) {
  std::vector<Pipeline> pipelines(1, Pipeline(1));
  std::string word;
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) pipelines.back().back().push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  // mksh's words for a '|' with nothing before or after it.
  const auto unexpected = [](std::string_view token) { return std::unexpected("'" + std::string(token) + "' unexpected"); };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      const auto close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::unexpected("unterminated quoted string");
      word.append(line.substr(i + 1, close - i - 1));
      in_word = true;
      i = close;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        if (line[j] == '\\' && j + 1 < line.size() && std::string_view("\"\\$`").find(line[j + 1]) != std::string_view::npos) ++j;
        word.push_back(line[j]);
      }
      if (j >= line.size()) return std::unexpected("unterminated quoted string");
      in_word = true;
      i = j;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '|') {
      end_word();
      // "a || b" is the shell's "or", which nothing here speaks.
      if (pipelines.back().back().empty() || (i + 1 < line.size() && line[i + 1] == '|')) return unexpected("|");
      pipelines.back().emplace_back();
    } else if (c == ';' || c == '\n') {
      end_word();
      if (pipelines.back().back().empty()) {
        if (pipelines.back().size() > 1) return unexpected(c == ';' ? ";" : "newline");
        continue;
      }
      pipelines.emplace_back(1);
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  end_word();
  if (pipelines.back().back().empty()) {
    if (pipelines.back().size() > 1) return unexpected("newline");
    pipelines.pop_back();
  }
  return pipelines;
}

}  // namespace voxtrel::sim::android
