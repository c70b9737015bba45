// pm list packages, pm path and pm uninstall.
#include "sim/android/commands.hpp"

#include <algorithm>

namespace voxtrel::sim::android {

namespace {

const std::string delete_failed = "Failure [DELETE_FAILED_INTERNAL_ERROR]";

void list_packages(const PhoneState& state, const Words& args, Output& output) {
  bool paths = false, third_party = false, system_only = false;
  std::string filter;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--user") {
      ++i;
    } else if (!a.empty() && a[0] == '-') {
      for (char flag : a.substr(1)) {
        if (flag == 'f') paths = true;
        else if (flag == '3') third_party = true;
        else if (flag == 's') system_only = true;
        else if (std::string_view("deiuUaA").find(flag) == std::string_view::npos) {
          output.err("Error: Unknown option: " + a + "\n");
          output.exit_code = 255;
          return;
        }
      }
    } else {
      filter = a;
    }
  }
  std::string text;
  for (const Package& p : state.packages) {
    if ((third_party && p.system) || (system_only && !p.system)) continue;
    if (!filter.empty() && p.name.find(filter) == std::string::npos) continue;
    text += "package:";
    if (paths) text += p.path + "=";
    text += p.name + "\n";
  }
  output.out(text);
}

void uninstall(PhoneState& state, const Words& args, Output& output) {
  bool for_user = false;
  std::string name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--user") {
      for_user = true;
      ++i;
    } else if (args[i] == "-k" || args[i] == "--versionCode") {
      if (args[i] == "--versionCode") ++i;
    } else {
      name = args[i];
    }
  }
  if (name.empty()) {
    output.err("Error: package name not specified\n");
    output.exit_code = 1;
    return;
  }
  const auto it = std::ranges::find(state.packages, name, &Package::name);
  // System apps only go away for a user; without --user the phone refuses them.
  const bool refused = it == state.packages.end() || (it->system && !for_user);
  if (refused || it->uninstall_failure) {
    output.out((refused ? delete_failed : *it->uninstall_failure) + "\n");
    output.exit_code = 1;
    return;
  }
  state.packages.erase(it);
  output.out("Success\n");
}

void path(const PhoneState& state, const Words& args, Output& output) {
  const auto it = args.empty() ? state.packages.end() : std::ranges::find(state.packages, args.back(), &Package::name);
  if (it == state.packages.end()) {
    output.exit_code = 1;
    return;
  }
  output.out("package:" + it->path + "\n");
}

}  // namespace

void run_pm(PhoneState& state, const Words& words, Output& output) {
  const Words rest = words.size() > 1 ? Words(words.begin() + 1, words.end()) : Words{};
  if (words.size() >= 2 && words[0] == "list" && words[1] == "packages") {
    list_packages(state, Words(words.begin() + 2, words.end()), output);
  } else if (!words.empty() && words[0] == "uninstall") {
    uninstall(state, rest, output);
  } else if (!words.empty() && words[0] == "path") {
    path(state, rest, output);
  } else {
    output.err("Unknown command: " + (words.empty() ? std::string() : words[0]) + "\n");
    output.exit_code = 255;
  }
}

}  // namespace voxtrel::sim::android
