#include "sim/android/shell_words.hpp"

#include <algorithm>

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
      // An unquoted '*' is a pattern the shell expands against the phone's files; quoted, a star.
      word.push_back(c == '*' ? glob_star : c);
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

namespace {

// Whether `text` matches `pattern`, whose glob_star bytes stand for any run of characters but '/'.
bool matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == glob_star) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (matches(pattern.substr(1), text.substr(i))) return true;
      if (i < text.size() && text[i] == '/') return false;
    }
    return false;
  }
  return !text.empty() && text.front() == pattern.front() && matches(pattern.substr(1), text.substr(1));
}

}  // namespace

Words expand_globs(const Words& words, const std::vector<std::string>& files) {
  Words out;
  for (const std::string& word : words) {
    if (word.find(glob_star) == std::string::npos) {
      out.push_back(word);
      continue;
    }
    Words found;
    for (const std::string& file : files)
      if (matches(word, file)) found.push_back(file);
    std::ranges::sort(found);
    if (found.empty()) {
      std::string literal = word;
      std::ranges::replace(literal, glob_star, '*');
      out.push_back(std::move(literal));
    } else {
      out.insert(out.end(), found.begin(), found.end());
    }
  }
  return out;
}

}  // namespace voxtrel::sim::android
