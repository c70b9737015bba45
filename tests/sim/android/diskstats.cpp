// dumpsys diskstats: the storage service's report, with the per-app lists the clients read.
#include "sim/android/commands.hpp"

#include <algorithm>

namespace voxtrel::sim::android {

namespace {

std::string free_line(const char* name, std::uint64_t free_kb, std::uint64_t total_kb) {
  const std::uint64_t percent = total_kb == 0 ? 0 : free_kb * 100 / total_kb;
  return std::string(name) + "-Free: " + std::to_string(free_kb) + "K / " + std::to_string(total_kb) +
         "K total = " + std::to_string(percent) + "% free\n";
}

// String.hashCode, over the UTF-16 units of a package name (which is ASCII).
std::int32_t java_hash(std::string_view text) {
  std::uint32_t hash = 0;
  for (unsigned char c : text) hash = hash * 31 + c;
  return static_cast<std::int32_t>(hash);
}

// One app's line in the lists, as DiskStatsFileLogger put it in its JSON file.
struct Row {
  const Package* package;
  std::uint64_t app = 0, data = 0, cache = 0;
};

template <class Each>
std::string list(const std::vector<Row>& rows, Each each) {
  std::string text = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "," : "") + each(rows[i]);
  return text + "]";
}

// The apps the daily statistics hold. AppCollector walks every user's apps and asks
// StorageStatsManager for each (app = getAppBytes(), data = getDataBytes(), which already holds
// the cache, cache = getCacheBytes()); the simulator gives an app the same sizes for each of its
// users. Then DiskStatsFileLogger:
//  - data_apart (filterOnlyPrimaryUser): user 0's apps only; App Data Sizes hold the data.
//  - data_in_app (mergePackagesAcrossUsers, the earlier logger): every user's, summed per app;
//    App Sizes hold code and data together.
// Both key the apps by name in an ArrayMap, which keeps its keys in order of their hash codes, so
// the lists come in that order, not the order the apps were found in.
std::vector<Row> collected(const PhoneState& state) {
  std::vector<Row> rows;
  for (const Package& p : state.packages) {
    if (!p.in_diskstats) continue;
    Row row{&p};
    if (state.diskstats_style == DiskstatsStyle::data_apart) {
      if (!p.installed_for(0)) continue;
      row.app = p.app;
      row.data = p.data + p.cache;
      row.cache = p.cache;
    } else {
      if (p.users.empty()) continue;
      const std::uint64_t users = p.users.size();
      row.app = users * (p.app + p.data + p.cache);
      row.cache = users * p.cache;
    }
    rows.push_back(row);
  }
  std::ranges::stable_sort(rows, {}, [](const Row& r) { return java_hash(r.package->name); });
  return rows;
}

}  // namespace

// DiskStatsService.dump: the 512-byte write test, storaged's write speed (the later versions),
// the free space of /data, /cache and /system, the encryption, then what the daily job
// (DiskStatsLoggingService) left in /data/system/diskstats_cache.json. The file also holds when it
// was written ("queryTime"), but the dump never prints it.
std::string diskstats_report(const PhoneState& state) {
  const Storage& s = state.storage;
  const bool apart = state.diskstats_style == DiskstatsStyle::data_apart;
  std::string text = "Latency: 1ms [512B Data Write]\n";
  if (apart) text += "Recent Disk Write Speed (kB/s) = 52428\n";
  text += free_line("Data", s.data_free_kb, s.data_total_kb);
  text += free_line("Cache", s.data_free_kb, s.data_total_kb);
  text += free_line("System", 0, s.system_total_kb);
  if (state.sdk >= 24) text += "File-based Encryption: true\n";
  if (state.diskstats_style == DiskstatsStyle::none) return text;
  const std::vector<Row> rows = collected(state);
  std::uint64_t app = 0, data = 0, cache = 0;
  for (const Row& r : rows) {
    app += r.app;
    data += r.data;
    cache += r.cache;
  }
  text += "App Size: " + std::to_string(app) + "\n";
  if (apart) text += "App Data Size: " + std::to_string(data) + "\n";
  text += "App Cache Size: " + std::to_string(cache) + "\n";
  text += "Photos Size: " + std::to_string(s.photos) + "\n";
  text += "Videos Size: " + std::to_string(s.videos) + "\n";
  text += "Audio Size: " + std::to_string(s.audio) + "\n";
  text += "Downloads Size: " + std::to_string(s.downloads) + "\n";
  text += "System Size: " + std::to_string(s.system) + "\n";
  text += "Other Size: " + std::to_string(s.other) + "\n";
  text += "Package Names: " + list(rows, [](const Row& r) { return "\"" + r.package->name + "\""; }) + "\n";
  text += "App Sizes: " + list(rows, [](const Row& r) { return std::to_string(r.app); }) + "\n";
  if (apart) text += "App Data Sizes: " + list(rows, [](const Row& r) { return std::to_string(r.data); }) + "\n";
  text += "Cache Sizes: " + list(rows, [](const Row& r) { return std::to_string(r.cache); }) + "\n";
  return text;
}

void run_dumpsys(const PhoneState& state, const Words& words, Output& output) {
  if (words.size() >= 2 && words[1] == "usagestats") return run_usagestats(state, words, output);
  if (words.size() == 3 && words[1] == "package" && words[2] == "--checkin") return run_package_checkin(state, output);
  if (words.size() == 3 && words[1] == "package") return run_dumpsys_package(state, words[2], output);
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
      if (names == std::string::npos) output.out(report.substr(0, report.size() / 2));
      else output.out(report.substr(0, names + (report.find('\n', names) - names) / 2));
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
