// stat -c FORMAT PATH...: sizes of the apps' files, as toybox prints them.
#include "sim/android/commands.hpp"

#include <unordered_map>

namespace voxtrel::sim::android {

namespace {

// What an f2fs directory reports as its size.
constexpr std::uint64_t directory_size = 3452;

std::string format_line(std::string_view format, const std::string& path, std::uint64_t size) {
  std::string line;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[++i];
      if (c == 's') line += std::to_string(size);
      else if (c == 'n') line += path;
      else if (c == '%') line += '%';
      else line += "?";
    } else {
      line += format[i];
    }
  }
  return line + "\n";
}

}  // namespace

void run_stat(const PhoneState& state, const Words& words, Output& output) {
  if (words.size() < 3 || words[1] != "-c") {
    output.err("stat: Need 1 argument (see \"stat --help\")\n");
    output.exit_code = 1;
    return;
  }
  if (state.stat == StatMode::empty) return;
  std::unordered_map<std::string_view, std::uint64_t> sizes;
  sizes.reserve(state.packages.size() * 2 + state.files.size());
  for (const Package& p : state.packages) {
    sizes.emplace(p.path, p.file_size);
    if (const auto slash = p.path.rfind('/'); slash != std::string::npos && slash > 0)
      sizes.emplace(std::string_view(p.path).substr(0, slash), directory_size);
  }
  for (const auto& [path, size] : state.files) sizes.emplace(path, size);
  const std::string& format = words[2];
  for (std::size_t i = 3; i < words.size(); ++i) {
    const auto it = sizes.find(words[i]);
    if (it == sizes.end()) {
      output.err("stat: '" + words[i] + "': No such file or directory\n");
      output.exit_code = 1;
    } else {
      output.out(format_line(format, words[i], it->second));
    }
  }
}

}  // namespace voxtrel::sim::android
