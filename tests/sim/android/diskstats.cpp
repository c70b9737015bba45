// dumpsys diskstats: the storage service's report, with the per-app lists the clients read.
#include "sim/android/commands.hpp"

namespace voxtrel::sim::android {

namespace {

std::string free_line(const char* name, std::uint64_t free_kb, std::uint64_t total_kb) {
  const std::uint64_t percent = total_kb == 0 ? 0 : free_kb * 100 / total_kb;
  return std::string(name) + "-Free: " + std::to_string(free_kb) + "K / " + std::to_string(total_kb) +
         "K total = " + std::to_string(percent) + "% free\n";
}

template <class Each>
std::string list(const std::vector<const Package*>& packages, Each each) {
  std::string text = "[";
  for (std::size_t i = 0; i < packages.size(); ++i) text += (i ? "," : "") + each(*packages[i]);
  return text + "]";
}

}  // namespace

std::string diskstats_report(const PhoneState& state) {
  const Storage& s = state.storage;
  std::vector<const Package*> listed;
  std::uint64_t app = 0, data = 0, cache = 0;
  for (const Package& p : state.packages) {
    if (!p.in_diskstats) continue;
    listed.push_back(&p);
    app += p.app;
    data += p.data;
    cache += p.cache;
  }
  std::string text = "Latency: 1ms [512B Data Write]\n";
  text += "Recent Disk Write Speed (kB/s) = 52428\n";
  text += free_line("Data", s.data_free_kb, s.data_total_kb);
  text += free_line("Cache", s.data_free_kb, s.data_total_kb);
  text += free_line("System", 0, s.system_total_kb);
  text += "File-based Encryption: true\n";
  text += "App Size: " + std::to_string(app) + "\n";
  text += "App Data Size: " + std::to_string(data) + "\n";
  text += "App Cache Size: " + std::to_string(cache) + "\n";
  text += "Photos Size: " + std::to_string(s.photos) + "\n";
  text += "Videos Size: " + std::to_string(s.videos) + "\n";
  text += "Audio Size: " + std::to_string(s.audio) + "\n";
  text += "Downloads Size: " + std::to_string(s.downloads) + "\n";
  text += "System Size: " + std::to_string(s.system) + "\n";
  text += "Other Size: " + std::to_string(s.other) + "\n";
  text += "Package Names: " + list(listed, [](const Package& p) { return "\"" + p.name + "\""; }) + "\n";
  text += "App Sizes: " + list(listed, [](const Package& p) { return std::to_string(p.app); }) + "\n";
  text += "App Data Sizes: " + list(listed, [](const Package& p) { return std::to_string(p.data); }) + "\n";
  text += "Cache Sizes: " + list(listed, [](const Package& p) { return std::to_string(p.cache); }) + "\n";
  return text;
}

void run_dumpsys(const PhoneState& state, const Words& words, Output& output) {
  if (words.size() < 2 || words[1] != "diskstats") {
    output.err("Can't find service: " + (words.size() < 2 ? std::string() : words[1]) + "\n");
    return;
  }
  switch (state.diskstats) {
    case DiskstatsMode::normal:
      output.out(diskstats_report(state));
      break;
    case DiskstatsMode::fail:
      output.err("Can't find service: diskstats\n");
      break;
    case DiskstatsMode::truncated: {
      // The report cut off inside the package list, as when the service dies mid-dump.
      const std::string report = diskstats_report(state);
      const auto names = report.find("Package Names: ");
      output.out(report.substr(0, names + (report.find('\n', names) - names) / 2));
      break;
    }
    case DiskstatsMode::garbage:
      output.out(
          "Latency: ?ms [512B Data Write]\n"
          "Data-Free: -1K / 0K total = NaN% free\n"
          "App Size: unknown\n"
          "Package Names: [\"com.fernway.notes\",,\"org.kestrel.maps\"\n"
          "App Sizes: [18874368,x]\n"
          "App Data Sizes: [1,2,3,4]\n"
          "Cache Sizes: \n");
      break;
  }
}

}  // namespace voxtrel::sim::android
