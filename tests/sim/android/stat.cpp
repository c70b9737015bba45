// stat -c FORMAT PATH...: sizes and modification times of the apps' files, as toybox prints them.
#include "sim/android/commands.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <unordered_map>

namespace voxtrel::sim::android {

namespace {

// What an f2fs directory reports as its size.
constexpr std::uint64_t directory_size = 3452;

struct Seen {
  std::uint64_t size;
  std::uint64_t mtime;
};

std::string format_line(std::string_view format, const std::string& path, Seen seen) {
  std::string line;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[++i];
      if (c == 's') line += std::to_string(seen.size);
      else if (c == 'Y') line += std::to_string(seen.mtime);
      else if (c == 'n') line += path;
      else if (c == '%') line += '%';
      else line += "?";
    } else {
      line += format[i];
    }
  }
  return line + "\n";
}

// Every file and folder of the packages, with what stat says of it.
struct Files {
  std::unordered_map<std::string_view, Seen> seen;
  std::deque<std::string> split_paths;  // the keys' text: a deque never moves what it holds
};

Files phone_files(const PhoneState& state) {
  Files table;
  auto& files = table.seen;
  auto& split_paths = table.split_paths;
  files.reserve(state.packages.size() * 3 + state.files.size());
  for (const Package& p : state.packages) {
    files.emplace(p.path, Seen{p.file_size, p.mtime});
    // The splits were installed with base.apk, into its folder.
    for (const Split& split : p.splits) files.emplace(split_paths.emplace_back(p.split_path(split)), Seen{split.size, p.mtime});
    // The install folder was made with the apk.
    if (const auto slash = p.path.rfind('/'); slash != std::string::npos && slash > 0)
      files.emplace(std::string_view(p.path).substr(0, slash), Seen{directory_size, p.mtime});
  }
  for (const auto& [path, size] : state.files) files.emplace(path, Seen{size, default_mtime});
  return table;
}

}  // namespace

void run_stat(const PhoneState& state, const Words& words, Output& output) {
  if (words.size() < 3 || words[1] != "-c") {
    output.err("stat: Need 1 argument (see \"stat --help\")\n");
    output.exit_code = 1;
    return;
  }
  if (state.stat == StatMode::empty) return;
  const Files table = phone_files(state);
  const auto& files = table.seen;
  const std::string& format = words[2];
  static std::atomic<std::uint64_t> stats{0};
  const std::uint64_t later = state.stat == StatMode::new_times ? ++stats : 0;
  for (std::size_t i = 3; i < words.size(); ++i) {
    const auto it = files.find(words[i]);
    if (it == files.end()) {
      output.err("stat: '" + words[i] + "': No such file or directory\n");
      output.exit_code = 1;
    } else {
      output.out(format_line(format, words[i], Seen{it->second.size, it->second.mtime + later}));
    }
  }
}

// Android 5's toolbox ls -l (system/core toolbox/ls.c listfile_long): operands in the order given,
// "MODE USER GROUP SIZE YYYY-MM-DD HH:MM NAME" with the name after its last '/', the time in the
// phone's zone (UTC here); a missing operand is perror'd. Package files are system's, 0644.
void run_toolbox_ls(const PhoneState& state, const Words& words, Output& output) {
  if (words.size() < 2 || words[1] != "-l") {
    output.err("ls: the simulated toolbox ls answers only ls -l FILE...\n");
    output.exit_code = 1;
    return;
  }
  const Files table = phone_files(state);
  for (std::size_t i = 2; i < words.size(); ++i) {
    const auto it = table.seen.find(words[i]);
    if (it == table.seen.end()) {
      output.err(words[i] + ": No such file or directory\n");
      output.exit_code = 1;
      continue;
    }
    const auto slash = words[i].rfind('/');
    const std::string name = slash == std::string::npos ? words[i] : words[i].substr(slash + 1);
    const std::time_t when = static_cast<std::time_t>(it->second.mtime);
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &utc);
    char line[512];
    std::snprintf(line, sizeof line, "%s %-8s %-8s %8llu %s %s\n", "-rw-r--r--", "system", "system",
                  static_cast<unsigned long long>(it->second.size), date, name.c_str());
    output.out(line);
  }
}

}  // namespace voxtrel::sim::android
