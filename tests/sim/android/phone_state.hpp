// What the scripted phone knows: its properties, its apps and its storage.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxtrel::sim::android {

// The modification time (seconds) of the phone's files unless the scenario says otherwise.
inline constexpr std::uint64_t default_mtime = 1'700'000'000;

struct Package {
  std::string name;
  std::string path;  // the base.apk
  std::uint64_t app = 0;
  std::uint64_t data = 0;
  std::uint64_t cache = 0;
  std::uint64_t file_size = 0;  // what stat reports for the base.apk
  std::uint64_t mtime = default_mtime;  // and its modification time
  std::optional<std::string> apk;       // a file on this computer whose bytes the base.apk has
  bool in_diskstats = true;
  bool system = false;
  std::optional<std::string> uninstall_failure;
  friend bool operator==(const Package&, const Package&) = default;
};

struct Storage {
  std::uint64_t data_total_kb = 112'589'084;
  std::uint64_t data_free_kb = 44'567'348;
  std::uint64_t system_total_kb = 3'379'872;
  std::uint64_t photos = 1'150'738'432;
  std::uint64_t videos = 1'213'816'832;
  std::uint64_t audio = 86'016;
  std::uint64_t downloads = 40'960;
  std::uint64_t system = 15'021'498'368;
  std::uint64_t other = 3'223'711'744;
};

// How `dumpsys diskstats` misbehaves, for the client's error paths.
enum class DiskstatsMode { normal, fail, garbage, truncated };
// How `stat` misbehaves.
enum class StatMode { normal, empty };

// The cable pulled while a command runs, once.
struct Unplug {
  bool before = false;          // as the command arrives: it never runs
  std::size_t after_bytes = 0;  // otherwise it runs, and this much of its reply gets out first
  friend bool operator==(const Unplug&, const Unplug&) = default;
};

// What the phone does with one command line besides running it.
struct Misbehaviour {
  std::chrono::milliseconds latency{0};  // the reply is held back this long; the command takes effect at once
  std::optional<Unplug> unplug;
  bool garbage = false;  // the reply is a message no ADB peer can read; the command does not run
  friend bool operator==(const Misbehaviour&, const Misbehaviour&) = default;
};

struct PhoneState {
  std::map<std::string, std::string> props;
  std::vector<Package> packages;
  std::map<std::string, std::uint64_t> files;  // other paths stat can see
  Storage storage;
  DiskstatsMode diskstats = DiskstatsMode::normal;
  StatMode stat = StatMode::normal;
  // Keyed by how a command line begins; the longest key that fits applies.
  std::map<std::string, std::chrono::milliseconds> latency;
  std::map<std::string, Unplug> unplug;  // each is used up by the first command it fits
  std::vector<std::string> garbage;
};

}  // namespace voxtrel::sim::android
