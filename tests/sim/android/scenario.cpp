// Scenario format (a JSON object; every field is optional, unknown fields are refused so that a
// typo in a test shows up at once):
//
//   "props":     {"ro.product.model": "NV-2207", ...}   merged over the default phone's
//                properties; null removes one.
//   "packages":  [{"name": "com.example.app",          required
//                  "path": "/data/app/~~..==/com.example.app-..==/base.apk",  default: made up
//                  "app": 1234, "data": 0, "cache": 0,  sizes in bytes for the disk statistics
//                  "file_size": 1000,                   what stat says for the apk; default: app, or
//                                                       the size of the "apk" file
//                  "mtime": 1700000000,                 the apk's modification time in seconds, for
//                                                       stat's %Y; default: 1700000000, or the "apk"
//                                                       file's own
//                  "apk": "/abs/path/file.apk",         a file on this computer that holds the apk's
//                                                       bytes: tail, head, cat and base64 read it at
//                                                       the package's path (they run as toybox)
//                  "in_diskstats": true,                false leaves it out of dumpsys diskstats
//                  "system": false,                     system apps are not listed by `pm list packages -3`
//                  "uninstall_failure": "Failure [DELETE_FAILED_INTERNAL_ERROR]"}]  pm uninstall prints this
//   "generate":  {"count": 2000, "seed": 7,           that many made-up user apps after "packages"
//                 "missing": 0.05,                     share left out of the disk statistics
//                 "system": 0,                         and that many made-up system apps
//                 "apks": ["/abs/a.apk", ...]}        back the made-up apps as "apk" does, one
//                                                      file after the other in a round (system apps
//                                                      first, then user apps)
//   "files":     {"/sdcard/Download/a.bin": 1234}     more paths stat can see, with their sizes
//                (modified at 1700000000); no program can read them
//   "storage":   {"data_total_kb", "data_free_kb", "system_total_kb",
//                 "photos", "videos", "audio", "downloads", "system", "other"}  (bytes unless _kb)
//   "failures":  {"diskstats": "fail" | "garbage" | "truncated", "stat": "empty"}
//   "latency_ms": {"pm uninstall": 1500}             the reply to a command line that begins so
//                is held back that long (the longest key that fits applies); the command takes
//                effect at once, so another connection already sees what it did
//   "unplug":    {"pm list packages": 300,           the cable is pulled once, at the first
//                 "pm uninstall": "before"}           command line that begins so: after that
//                many bytes of its reply (the command ran), or "before" it runs
//   "garbage":   ["getprop"]                          command lines that begin so are answered
//                with a message no ADB peer can read, and do not run
//
// With neither "packages" nor "generate" the phone has the default phone's few apps.
#include "sim/android/scenario.hpp"
#include "sim/random.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>

namespace voxtrel::sim::android {

namespace {

using nlohmann::json;

using voxtrel::sim::Random;

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

// 22 characters of base64url, as the package manager's random directory names have.
std::string random_segment(Random& random) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (int i = 0; i < 22; ++i) out.push_back(alphabet[random.below(alphabet.size())]);
  return out;
}

constexpr std::array first_words{"acme",  "bluefin", "cobalt", "driftly", "ember",  "fernway", "glimmer", "harbor",
                                 "inkwell", "juniper", "kestrel", "lumen", "meadow", "nimbus", "orchid", "pebble",
                                 "quartz", "riverly", "saffron", "tundra", "umber",  "velvet", "willow", "yarrow",
                                 "zephyr", "amber",  "birch",  "cinder", "dune",   "ferro",  "grove",  "hollow"};
constexpr std::array second_words{"notes",  "camera", "weather", "music", "wallet", "maps",   "reader", "chat",
                                  "fitness", "photos", "scanner", "radio", "tasks",  "recipes", "games", "puzzle",
                                  "travel", "banking", "calendar", "mail", "player", "studio", "timer", "budget",
                                  "podcast", "keyboard", "launcher", "browser", "translate", "vpn", "sleep", "garden"};
constexpr std::array domains{"com", "org", "net", "io", "app", "de"};

std::string generated_name(Random& random, std::set<std::string>& taken) {
  std::string name = std::string(domains[random.below(domains.size())]) + "." + first_words[random.below(first_words.size())] +
                     "." + second_words[random.below(second_words.size())];
  if (taken.insert(name).second) return name;
  for (int n = 2;; ++n)
    if (const std::string numbered = name + std::to_string(n); taken.insert(numbered).second) return numbered;
}

PhoneState base_phone() {
  PhoneState state;
  state.props = {
      {"ro.product.manufacturer", "Norvane"},   {"ro.product.brand", "norvane"},
      {"ro.product.model", "NV-2207"},          {"ro.product.marketname", "Norvane Aster 7"},
      {"ro.product.name", "aster7"},            {"ro.product.device", "aster7"},
      {"ro.build.version.release", "14"},       {"ro.build.version.sdk", "34"},
      {"ro.serialno", "NV22070001234"},         {"ro.crypto.state", "encrypted"},
  };
  return state;
}

Package system_package(const std::string& name, const std::string& dir, Random& random) {
  Package p;
  p.name = name;
  p.path = "/system/" + dir + "/" + dir + ".apk";
  p.app = random.sized(200'000, 80'000'000);
  p.data = random.sized(4'096, 20'000'000);
  p.cache = random.below(3) == 0 ? 0 : random.sized(4'096, 5'000'000);
  p.file_size = p.app;
  p.system = true;
  return p;
}

template <class T>
std::expected<T, std::string> field(const json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, std::uint64_t>)
    if (!it->is_number_unsigned()) return std::unexpected(std::string("\"") + key + "\" must be a whole number of zero or more");
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return std::unexpected(std::string("\"") + key + "\" has the wrong type");
  }
}

std::expected<void, std::string> only_keys(const json& object, std::initializer_list<std::string_view> allowed,
                                           std::string_view where) {
  if (!object.is_object()) return std::unexpected(std::string(where) + " must be an object");
  for (const auto& [key, _] : object.items())
    if (std::ranges::find(allowed, key) == allowed.end())
      return std::unexpected("unknown field \"" + key + "\" in " + std::string(where));
  return {};
}

// What stat says of the file that backs an apk.
struct LocalFile {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

std::expected<LocalFile, std::string> local_file(const json& value) {
  if (!value.is_string()) return std::unexpected("an apk is the path of a file on this computer");
  LocalFile file{value.get<std::string>()};
  if (!file.path.starts_with('/')) return std::unexpected("apk " + file.path + " is not an absolute path");
  struct ::stat seen {};
  if (::stat(file.path.c_str(), &seen) != 0) return std::unexpected("apk " + file.path + ": " + std::strerror(errno));
  if (!S_ISREG(seen.st_mode)) return std::unexpected("apk " + file.path + " is not a regular file");
  file.size = static_cast<std::uint64_t>(seen.st_size);
  file.mtime = seen.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(seen.st_mtim.tv_sec) : 0;
  return file;
}

void back_with(Package& p, const LocalFile& file) {
  p.apk = file.path;
  p.file_size = file.size;
  p.mtime = file.mtime;
}

std::expected<Package, std::string> read_package(const json& entry) {
  if (auto ok = only_keys(entry, {"name", "path", "app", "data", "cache", "file_size", "mtime", "apk", "in_diskstats", "system",
                           "uninstall_failure"},
                          "a package");
      !ok)
    return std::unexpected(ok.error());
  Package p;
  auto name = field<std::string>(entry, "name", "");
  if (!name || name->empty()) return std::unexpected("a package needs a \"name\"");
  p.name = *name;
  auto path = field<std::string>(entry, "path", install_path(p.name, fnv1a(p.name)));
  auto app = field<std::uint64_t>(entry, "app", 12'582'912);
  auto data = field<std::uint64_t>(entry, "data", 0);
  auto cache = field<std::uint64_t>(entry, "cache", 0);
  auto in_diskstats = field<bool>(entry, "in_diskstats", true);
  auto system = field<bool>(entry, "system", false);
  auto failure = field<std::string>(entry, "uninstall_failure", "");
  for (const auto* error : {path ? nullptr : &path.error(), app ? nullptr : &app.error(), data ? nullptr : &data.error(),
                            cache ? nullptr : &cache.error(), in_diskstats ? nullptr : &in_diskstats.error(),
                            system ? nullptr : &system.error(), failure ? nullptr : &failure.error()})
    if (error) return std::unexpected(*error + " (package " + p.name + ")");
  std::optional<LocalFile> apk;
  if (const auto it = entry.find("apk"); it != entry.end()) {
    auto file = local_file(*it);
    if (!file) return std::unexpected(file.error() + " (package " + p.name + ")");
    apk = std::move(*file);
  }
  auto file_size = field<std::uint64_t>(entry, "file_size", apk ? apk->size : *app);
  auto mtime = field<std::uint64_t>(entry, "mtime", apk ? apk->mtime : default_mtime);
  for (const auto* error : {file_size ? nullptr : &file_size.error(), mtime ? nullptr : &mtime.error()})
    if (error) return std::unexpected(*error + " (package " + p.name + ")");
  if (apk) p.apk = apk->path;
  p.mtime = *mtime;
  p.path = *path;
  p.app = *app;
  p.data = *data;
  p.cache = *cache;
  p.file_size = *file_size;
  p.in_diskstats = *in_diskstats;
  p.system = *system;
  if (!failure->empty()) p.uninstall_failure = *failure;
  return p;
}

std::expected<void, std::string> generate(const json& spec, PhoneState& state, std::set<std::string>& taken) {
  if (auto ok = only_keys(spec, {"count", "seed", "missing", "system", "apks"}, "\"generate\""); !ok) return ok;
  std::vector<LocalFile> apks;
  if (const auto it = spec.find("apks"); it != spec.end()) {
    if (!it->is_array()) return std::unexpected("\"apks\" in \"generate\" must be an array of paths");
    for (const auto& path : *it) {
      auto file = local_file(path);
      if (!file) return std::unexpected(file.error() + " (in \"generate\")");
      apks.push_back(std::move(*file));
    }
  }
  std::size_t next_apk = 0;
  auto back_next = [&](Package& p) {
    if (!apks.empty()) back_with(p, apks[next_apk++ % apks.size()]);
  };
  auto count = field<std::uint64_t>(spec, "count", 0);
  auto seed = field<std::uint64_t>(spec, "seed", 1);
  auto missing = field<double>(spec, "missing", 0.05);
  auto system = field<std::uint64_t>(spec, "system", 0);
  if (!count || !seed || !missing || !system) return std::unexpected("\"generate\" has a field of the wrong type");
  if (*count > 200'000 || *system > 10'000) return std::unexpected("\"generate\" asks for too many packages");
  Random random{*seed};
  for (std::uint64_t i = 0; i < *system; ++i) {
    std::string name = "com.android." + std::string(second_words[random.below(second_words.size())]);
    if (!taken.insert(name).second) name += std::to_string(i);
    taken.insert(name);
    std::string dir = name.substr(name.rfind('.') + 1);
    dir[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(dir[0])));
    state.packages.push_back(system_package(name, dir, random));
    back_next(state.packages.back());
  }
  for (std::uint64_t i = 0; i < *count; ++i) {
    Package p;
    p.name = generated_name(random, taken);
    p.path = install_path(p.name, random.next());
    p.app = random.sized(1'000'000, 400'000'000);
    p.data = random.below(10) == 0 ? 0 : random.sized(8'192, 2'000'000'000);
    p.cache = random.below(4) == 0 ? 0 : random.sized(4'096, 300'000'000);
    p.file_size = p.app / 100 * (50 + random.below(46));
    p.in_diskstats = random.unit() >= *missing;
    back_next(p);
    state.packages.push_back(std::move(p));
  }
  return {};
}

std::expected<void, std::string> read_storage(const json& spec, Storage& storage) {
  if (auto ok = only_keys(spec, {"data_total_kb", "data_free_kb", "system_total_kb", "photos", "videos", "audio",
                                 "downloads", "system", "other"},
                          "\"storage\"");
      !ok)
    return ok;
  for (auto [key, slot] : std::initializer_list<std::pair<const char*, std::uint64_t*>>{
           {"data_total_kb", &storage.data_total_kb}, {"data_free_kb", &storage.data_free_kb},
           {"system_total_kb", &storage.system_total_kb}, {"photos", &storage.photos}, {"videos", &storage.videos},
           {"audio", &storage.audio}, {"downloads", &storage.downloads}, {"system", &storage.system}, {"other", &storage.other}}) {
    auto value = field<std::uint64_t>(spec, key, *slot);
    if (!value) return std::unexpected(value.error());
    *slot = *value;
  }
  return {};
}

std::expected<void, std::string> read_misbehaviour(const json& scenario, PhoneState& state) {
  if (const auto it = scenario.find("latency_ms"); it != scenario.end()) {
    if (!it->is_object()) return std::unexpected("\"latency_ms\" must be an object");
    for (const auto& [start, ms] : it->items()) {
      if (!ms.is_number_unsigned() || ms.get<std::uint64_t>() > 3'600'000)
        return std::unexpected("latency of \"" + start + "\" takes 0 to 3600000 ms");
      state.latency[start] = std::chrono::milliseconds(ms.get<std::int64_t>());
    }
  }
  if (const auto it = scenario.find("unplug"); it != scenario.end()) {
    if (!it->is_object()) return std::unexpected("\"unplug\" must be an object");
    for (const auto& [start, when] : it->items()) {
      if (when == "before") state.unplug[start] = Unplug{true, 0};
      else if (when.is_number_unsigned()) state.unplug[start] = Unplug{false, when.get<std::size_t>()};
      else return std::unexpected("unplug at \"" + start + "\" takes \"before\" or a number of bytes");
    }
  }
  if (const auto it = scenario.find("garbage"); it != scenario.end()) {
    if (!it->is_array()) return std::unexpected("\"garbage\" must be an array");
    for (const auto& start : *it) {
      if (!start.is_string()) return std::unexpected("\"garbage\" holds command lines");
      state.garbage.push_back(start.get<std::string>());
    }
  }
  return {};
}

std::expected<void, std::string> read_failures(const json& spec, PhoneState& state) {
  if (auto ok = only_keys(spec, {"diskstats", "stat"}, "\"failures\""); !ok) return ok;
  auto diskstats = field<std::string>(spec, "diskstats", "");
  auto stat = field<std::string>(spec, "stat", "");
  if (!diskstats || !stat) return std::unexpected("\"failures\" values are strings");
  if (*diskstats == "fail") state.diskstats = DiskstatsMode::fail;
  else if (*diskstats == "garbage") state.diskstats = DiskstatsMode::garbage;
  else if (*diskstats == "truncated") state.diskstats = DiskstatsMode::truncated;
  else if (!diskstats->empty()) return std::unexpected("unknown diskstats failure \"" + *diskstats + "\"");
  if (*stat == "empty") state.stat = StatMode::empty;
  else if (!stat->empty()) return std::unexpected("unknown stat failure \"" + *stat + "\"");
  return {};
}

}  // namespace

std::string install_path(const std::string& name, std::uint64_t seed) {
  Random random{seed};
  const std::string outer = random_segment(random);
  return "/data/app/~~" + outer + "==/" + name + "-" + random_segment(random) + "==/base.apk";
}

PhoneState default_phone() {
  PhoneState state = base_phone();
  Random random{2207};
  const std::array<std::pair<const char*, std::uint64_t>, 6> user{{{"com.fernway.notes", 18'874'368},
                                                                  {"org.kestrel.maps", 96'468'992},
                                                                  {"com.glimmer.camera", 41'943'040},
                                                                  {"io.nimbus.weather", 7'340'032},
                                                                  {"com.saffron.recipes", 25'165'824},
                                                                  {"net.velvet.player", 132'120'576}}};
  for (const auto& [name, app] : user) {
    Package p;
    p.name = name;
    p.path = install_path(p.name, fnv1a(p.name));
    p.app = app;
    p.data = random.sized(100'000, 300'000'000);
    p.cache = random.sized(4'096, 50'000'000);
    p.file_size = app / 10 * 7;
    state.packages.push_back(std::move(p));
  }
  state.packages[3].in_diskstats = false;  // as happens to freshly installed apps
  state.packages.push_back(system_package("com.android.settings", "Settings", random));
  state.packages.push_back(system_package("com.android.phone", "TeleService", random));
  return state;
}

std::expected<PhoneState, std::string> load_scenario(const json& scenario) {
  if (auto ok = only_keys(scenario,
                          {"props", "packages", "generate", "files", "storage", "failures", "latency_ms", "unplug", "garbage"},
                          "the scenario");
      !ok)
    return std::unexpected(ok.error());
  const bool own_packages = scenario.contains("packages") || scenario.contains("generate");
  PhoneState state = own_packages ? base_phone() : default_phone();
  if (const auto it = scenario.find("props"); it != scenario.end()) {
    if (!it->is_object()) return std::unexpected("\"props\" must be an object");
    for (const auto& [name, value] : it->items()) {
      if (value.is_null()) state.props.erase(name);
      else if (value.is_string()) state.props[name] = value.get<std::string>();
      else return std::unexpected("property " + name + " must be a string");
    }
  }
  std::set<std::string> taken;
  if (const auto it = scenario.find("packages"); it != scenario.end()) {
    if (!it->is_array()) return std::unexpected("\"packages\" must be an array");
    for (const auto& entry : *it) {
      auto p = read_package(entry);
      if (!p) return std::unexpected(p.error());
      if (!taken.insert(p->name).second) return std::unexpected("package " + p->name + " is listed twice");
      state.packages.push_back(std::move(*p));
    }
  }
  if (const auto it = scenario.find("generate"); it != scenario.end())
    if (auto ok = generate(*it, state, taken); !ok) return std::unexpected(ok.error());
  if (const auto it = scenario.find("files"); it != scenario.end()) {
    if (!it->is_object()) return std::unexpected("\"files\" must be an object");
    for (const auto& [path, size] : it->items()) {
      if (!size.is_number_unsigned()) return std::unexpected("file " + path + " needs a size");
      state.files[path] = size.get<std::uint64_t>();
    }
  }
  if (const auto it = scenario.find("storage"); it != scenario.end())
    if (auto ok = read_storage(*it, state.storage); !ok) return std::unexpected(ok.error());
  if (const auto it = scenario.find("failures"); it != scenario.end())
    if (auto ok = read_failures(*it, state); !ok) return std::unexpected(ok.error());
  if (auto ok = read_misbehaviour(scenario, state); !ok) return std::unexpected(ok.error());
  return state;
}

std::expected<PhoneState, std::string> load_scenario_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected("cannot read " + path.string());
  const json scenario = json::parse(in, nullptr, false);
  if (scenario.is_discarded()) return std::unexpected(path.string() + " is not valid JSON");
  return load_scenario(scenario);
}

}  // namespace voxtrel::sim::android
