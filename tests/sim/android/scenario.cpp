// Scenario format (a JSON object; every field is optional, unknown fields are refused so that a
// typo in a test shows up at once):
//
//   "personality": "galaxy-s22-secure-folder"        start from a named phone (personalities.cpp:
//                "galaxy-s22-secure-folder", "android-7-warning", "parental-controls-blocked",
//                "android-6-toybox", "android-5-toolbox", "android-15-archive");
//                the scenario's own fields go over it: "props" merge key by key, any other field
//                the scenario names replaces the personality's
//   "props":     {"ro.product.model": "NV-2207", ...}   merged over the default phone's
//                properties; null removes one.
//   "sdk":       34                                   the API level the phone's commands behave as
//                (1 to 99); it also sets ro.build.version.sdk. Default: that property's value if it
//                is a number, else 34
//   "users":     [{"id": 0, "name": "Owner"},         the phone's users; default: user 0 only.
//                 {"id": 10, "name": "Work profile", "profile": true},   "id" 0 to 21474, required,
//                 {"id": 150, "name": "Secure Folder", "closed": true}]  unique, and user 0 is
//                always there, neither closed nor a profile. "closed": the shell may not reach the
//                user: every shell command that names it, or walks every user, fails with a
//                SecurityException. "profile" marks a profile (it cannot be the current user)
//   "current_user": 0                                 the user in the foreground, as am
//                get-current-user and --user current name it; a full user the shell reaches
//   "diskstats_style": "data-apart"                   the shape of dumpsys diskstats' app lists:
//                "data-apart" (App Data Sizes beside App Sizes, user 0's apps only), "data-in-app"
//                (the earlier logger: App Sizes hold code and data, summed over every user, no App
//                Data lines) or "none" (no app statistics). Default: by "sdk", 28 and later
//                data-apart, 26 and 27 data-in-app, before that none
//   "packages":  [{"name": "com.example.app",          required
//                  "path": "/data/app/~~..==/com.example.app-..==/base.apk",  default: made up
//                  "app": 1234, "data": 0, "cache": 0,  sizes in bytes for the disk statistics, the
//                                                       same for each of the app's users; "data" is
//                                                       the app's data without its cache (diskstats
//                                                       prints data and cache together as its data)
//                  "file_size": 1000,                   what stat says for the apk; default: app, or
//                                                       the size of the "apk" file
//                  "mtime": 1700000000,                 the apk's modification time in seconds, for
//                                                       stat's %Y; default: 1700000000, or the "apk"
//                                                       file's own
//                  "apk": "/abs/path/file.apk",         a file on this computer that holds the apk's
//                                                       bytes: tail, head, cat and base64 read it at
//                                                       the package's path (they run as toybox)
//                  "users": [0, 10],                    the users it is installed for (each one of
//                                                       "users"); default [0]
//                  "splits": [{"name": "config.arm64_v8a", "size": 123456}],  files
//                                                       split_NAME.apk in base.apk's folder, with
//                                                       those sizes for stat; pm path lists them;
//                                                       "apk" backs one as the package's "apk" does
//                  "in_diskstats": true,                false leaves it out of dumpsys diskstats
//                  "system": false,                     system apps are not listed by `pm list packages -3`
//                  "uninstall_failure": "Failure [DELETE_FAILED_INTERNAL_ERROR]",  pm uninstall prints this
//                  "uninstall_warning": "WARNING: linker: ...",  one line pm uninstall of this app
//                  "recv_failure": "read failed: I/O error",  the file service FAILs a RECV of its
//                                                       files with this text
//                  "recv_cut": 70000}]                  or ends the stream after this many bytes of one
//                                                       prints to stderr before its answer
//                  "installer": "com.android.vending",  installerPackageName; default none
//                  "update_owner": "com.android.vending",  updateOwnerPackageName; default none
//                  "launchable": true}]                 has a launcher activity; default true
//   "unarchive_receivers": ["com.android.vending/.Unarchive"]  the receivers of
//                android.intent.action.UNARCHIVE_PACKAGE: installers that can restore archived apps
//   "generate":  {"count": 2000, "seed": 7,           that many made-up user apps after "packages"
//                 "missing": 0.05,                     share left out of the disk statistics
//                 "system": 0,                         and that many made-up system apps
//                 "apks": ["/abs/a.apk", ...]}        back the made-up apps as "apk" does, one
//                                                      file after the other in a round (system apps
//                                                      first, then user apps); all for user 0
//   "files":     {"/sdcard/Download/a.bin": 1234}     more paths stat can see, with their sizes
//                (modified at 1700000000); no program can read them
//   "storage":   {"data_total_kb", "data_free_kb", "system_total_kb",
//                 "photos", "videos", "audio", "downloads", "system", "other"}  (bytes unless _kb)
//   "usage":     {"since_days": 300,                  when the user last used each app: the current
//                 "apps": {"com.a": {"used_days": 3,   yearly period of the usage statistics began
//                   "component_days": 1,               that many days ago (default 300); an app was
//                   "installed_days": 400}}}           last opened, last run by a service, first
//                installed so many days ago (fractions allowed). An app not named was not used in
//                the period; its install time is its apk's mtime
//   "failures":  {"diskstats": "fail" | "garbage" | "truncated", "stat": "empty" | "new_times"}
//                (new_times: each stat reports the files a second later than the one before)
//   "latency_ms": {"pm uninstall": 1500}             the reply to a command line that begins so
//                is held back that long (the longest key that fits applies); the command takes
//                effect at once, so another connection already sees what it did
//   "unplug":    {"pm list packages": 300,           the cable is pulled once, at the first
//                 "pm uninstall": "before"}           command line that begins so: after that
//                many bytes of its reply (the command ran), or "before" it runs
//   "install_failure": "INSTALL_FAILED_INSUFFICIENT_STORAGE"   install-commit answers Failure [this]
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
#include <charconv>
#include <chrono>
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

std::expected<std::vector<int>, std::string> read_package_users(const json& entry, const std::vector<User>& users) {
  const auto it = entry.find("users");
  if (it == entry.end()) return std::vector<int>{0};
  if (!it->is_array()) return std::unexpected("\"users\" of a package is an array of user ids");
  std::vector<int> ids;
  for (const auto& id : *it) {
    if (!id.is_number_integer()) return std::unexpected("\"users\" of a package holds user ids");
    const int n = id.get<int>();
    if (std::ranges::find(users, n, &User::id) == users.end())
      return std::unexpected("user " + std::to_string(n) + " is not one of the phone's users");
    if (std::ranges::find(ids, n) != ids.end()) return std::unexpected("user " + std::to_string(n) + " is listed twice");
    ids.push_back(n);
  }
  return ids;
}

std::expected<std::vector<Split>, std::string> read_splits(const json& entry) {
  std::vector<Split> splits;
  const auto it = entry.find("splits");
  if (it == entry.end()) return splits;
  if (!it->is_array()) return std::unexpected("\"splits\" must be an array");
  for (const auto& item : *it) {
    if (auto ok = only_keys(item, {"name", "size", "apk"}, "a split"); !ok) return std::unexpected(ok.error());
    std::optional<LocalFile> apk;
    if (const auto file_it = item.find("apk"); file_it != item.end()) {
      auto file = local_file(*file_it);
      if (!file) return std::unexpected(file.error());
      apk = std::move(*file);
    }
    auto name = field<std::string>(item, "name", "");
    auto size = field<std::uint64_t>(item, "size", apk ? apk->size : 0);
    if (!name) return std::unexpected(name.error());
    if (!size) return std::unexpected(size.error());
    if (name->empty() || name->find('/') != std::string::npos || name->find('\0') != std::string::npos)
      return std::unexpected("a split needs a \"name\" that can be part of a file name");
    if (std::ranges::find(splits, *name, &Split::name) != splits.end())
      return std::unexpected("split " + *name + " is listed twice");
    splits.push_back(Split{*name, *size, apk ? std::optional(apk->path) : std::nullopt});
  }
  return splits;
}

std::expected<Package, std::string> read_package(const json& entry, const std::vector<User>& users) {
  if (auto ok = only_keys(entry, {"name", "path", "app", "data", "cache", "file_size", "mtime", "apk", "in_diskstats", "system",
                           "uninstall_failure", "uninstall_warning", "users", "splits", "installer", "update_owner",
                           "launchable", "recv_failure", "recv_cut"},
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
  auto warning = field<std::string>(entry, "uninstall_warning", "");
  auto installer = field<std::string>(entry, "installer", "");
  auto update_owner = field<std::string>(entry, "update_owner", "");
  auto launchable = field<bool>(entry, "launchable", true);
  for (const auto* error : {installer ? nullptr : &installer.error(), update_owner ? nullptr : &update_owner.error(),
                            launchable ? nullptr : &launchable.error()})
    if (error) return std::unexpected(*error + " (package " + p.name + ")");
  auto installed = read_package_users(entry, users);
  auto splits = read_splits(entry);
  for (const auto* error : {path ? nullptr : &path.error(), app ? nullptr : &app.error(), data ? nullptr : &data.error(),
                            cache ? nullptr : &cache.error(), in_diskstats ? nullptr : &in_diskstats.error(),
                            system ? nullptr : &system.error(), failure ? nullptr : &failure.error(),
                            warning ? nullptr : &warning.error(), installed ? nullptr : &installed.error(),
                            splits ? nullptr : &splits.error()})
    if (error) return std::unexpected(*error + " (package " + p.name + ")");
  if (warning->find('\n') != std::string::npos) return std::unexpected("\"uninstall_warning\" is one line (package " + p.name + ")");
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
  if (!warning->empty()) p.uninstall_warning = *warning;
  p.users = std::move(*installed);
  p.splits = std::move(*splits);
  p.installer = *installer;
  p.update_owner = *update_owner;
  p.launchable = *launchable;
  if (const auto it = entry.find("recv_failure"); it != entry.end()) {
    if (!it->is_string()) return std::unexpected("\"recv_failure\" must be a string (package " + p.name + ")");
    p.recv_failure = it->get<std::string>();
  }
  if (const auto it = entry.find("recv_cut"); it != entry.end()) {
    if (!it->is_number_unsigned()) return std::unexpected("\"recv_cut\" must be a byte count (package " + p.name + ")");
    p.recv_cut = it->get<std::uint64_t>();
  }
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

std::expected<void, std::string> read_usage(const json& spec, UsageRecords& usage) {
  if (auto ok = only_keys(spec, {"since_days", "apps"}, "\"usage\""); !ok) return ok;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  auto days_ago = [now](const json& days) { return now - static_cast<std::int64_t>(days.get<double>() * 86'400'000.0); };
  auto since = field<double>(spec, "since_days", 300.0);
  if (!since || *since < 0) return std::unexpected("\"since_days\" in \"usage\" must be a number of days");
  usage.since = days_ago(json(*since));
  const auto apps = spec.find("apps");
  if (apps == spec.end()) return {};
  if (!apps->is_object()) return std::unexpected("\"apps\" in \"usage\" must be an object");
  for (const auto& [name, times] : apps->items()) {
    if (auto ok = only_keys(times, {"used_days", "component_days", "installed_days"}, "a usage entry"); !ok) return ok;
    AppUse use;
    for (auto [key, slot] : {std::pair{"used_days", &use.used}, std::pair{"component_days", &use.component},
                             std::pair{"installed_days", &use.installed}}) {
      const auto it = times.find(key);
      if (it == times.end()) continue;
      if (!it->is_number() || it->get<double>() < 0) return std::unexpected(std::string(key) + " of " + name + " must be a number of days");
      *slot = days_ago(*it);
    }
    usage.apps[name] = use;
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
  else if (*stat == "new_times") state.stat = StatMode::new_times;
  else if (!stat->empty()) return std::unexpected("unknown stat failure \"" + *stat + "\"");
  return {};
}

std::expected<void, std::string> read_users(const json& spec, PhoneState& state) {
  if (!spec.is_array() || spec.empty()) return std::unexpected("\"users\" must be an array of users");
  state.users.clear();
  for (const auto& entry : spec) {
    if (auto ok = only_keys(entry, {"id", "name", "profile", "closed"}, "a user"); !ok) return ok;
    // A uid is the user id times 100000 plus the app id, within an int: 21474 is the last user.
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 || id->get<std::int64_t>() > 21474)
      return std::unexpected("a user needs an \"id\" from 0 to 21474");
    auto name = field<std::string>(entry, "name", "");
    auto profile = field<bool>(entry, "profile", false);
    auto closed = field<bool>(entry, "closed", false);
    for (const auto* error : {name ? nullptr : &name.error(), profile ? nullptr : &profile.error(),
                              closed ? nullptr : &closed.error()})
      if (error) return std::unexpected(*error + " (user " + id->dump() + ")");
    User user{id->get<int>(), *name, *profile, *closed};
    if (state.user(user.id)) return std::unexpected("user " + std::to_string(user.id) + " is listed twice");
    state.users.push_back(std::move(user));
  }
  // User 0, the system user, is on every phone, and the shell always reaches it.
  const User* owner = state.user(0);
  if (!owner) return std::unexpected("\"users\" must hold user 0");
  if (owner->closed || owner->profile) return std::unexpected("user 0 is the phone's owner: neither closed nor a profile");
  return {};
}

std::expected<void, std::string> read_current_user(const json& spec, PhoneState& state) {
  if (!spec.is_number_integer()) return std::unexpected("\"current_user\" is a user id");
  const User* user = state.user(spec.get<int>());
  if (!user) return std::unexpected("\"current_user\" " + spec.dump() + " is not one of the phone's users");
  // A profile runs beside its parent, never in the foreground; a closed user is not the shell's.
  if (user->profile || user->closed) return std::unexpected("\"current_user\" must be a full user the shell can reach");
  state.current_user = user->id;
  return {};
}

// The API level: "sdk", which also sets ro.build.version.sdk, or else that property.
std::expected<void, std::string> read_sdk(const json& scenario, PhoneState& state) {
  constexpr auto property = "ro.build.version.sdk";
  if (const auto it = scenario.find("sdk"); it != scenario.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 99)
      return std::unexpected("\"sdk\" is an API level from 1 to 99");
    state.sdk = it->get<int>();
    state.props[property] = std::to_string(state.sdk);
    return {};
  }
  int sdk = 0;
  const auto prop = state.props.find(property);
  if (prop != state.props.end()) {
    const std::string& text = prop->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sdk);
    if (error != std::errc{} || end != text.data() + text.size()) sdk = 0;
  }
  state.sdk = sdk >= 1 && sdk <= 99 ? sdk : default_sdk;
  return {};
}

// Which shape of the daily statistics `dumpsys diskstats` prints; by default the one of the
// phone's version. DiskStatsLoggingService came with Android 8 (before, the dump has no app lists).
// Its first DiskStatsFileLogger (mergePackagesAcrossUsers; DiskStatsService printing no App Data
// lines) is in AOSP's history before the one with filterOnlyPrimaryUser and "appDataSizes"; the
// second is taken to be Android 9's, as the diskstats proto that has app_data_size also carries
// Android 9's privacy annotations.
std::expected<void, std::string> read_diskstats_style(const json& scenario, PhoneState& state) {
  state.diskstats_style = state.sdk >= 28 ? DiskstatsStyle::data_apart
                          : state.sdk >= 26 ? DiskstatsStyle::data_in_app
                                            : DiskstatsStyle::none;
  const auto it = scenario.find("diskstats_style");
  if (it == scenario.end()) return {};
  if (*it == "data-apart") state.diskstats_style = DiskstatsStyle::data_apart;
  else if (*it == "data-in-app") state.diskstats_style = DiskstatsStyle::data_in_app;
  else if (*it == "none") state.diskstats_style = DiskstatsStyle::none;
  else return std::unexpected("\"diskstats_style\" is \"data-apart\", \"data-in-app\" or \"none\"");
  return {};
}

// A personality's fields, then the scenario's own over them: props merge key by key, every other
// field the scenario names replaces the personality's.
std::expected<json, std::string> with_personality(const json& scenario) {
  const auto it = scenario.find("personality");
  if (!it->is_string()) return std::unexpected("\"personality\" is a name");
  auto preset = personality(it->get<std::string>());
  if (!preset) {
    std::string known;
    for (const auto& name : personality_names()) known += (known.empty() ? "" : ", ") + std::string(name);
    return std::unexpected("unknown personality \"" + it->get<std::string>() + "\" (known: " + known + ")");
  }
  json merged = std::move(*preset);
  for (const auto& [key, value] : scenario.items()) {
    if (key == "personality") continue;
    if (key == "props" && value.is_object() && merged.contains("props")) {
      for (const auto& [name, prop] : value.items()) merged["props"][name] = prop;
    } else {
      merged[key] = value;
    }
  }
  return merged;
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
                          {"props", "packages", "generate", "files", "storage", "usage", "failures", "latency_ms", "unplug", "garbage",
                           "personality", "sdk", "users", "current_user", "diskstats_style", "unarchive_receivers",
                           "install_failure"},
                          "the scenario");
      !ok)
    return std::unexpected(ok.error());
  if (scenario.contains("personality")) {
    auto merged = with_personality(scenario);
    if (!merged) return std::unexpected(merged.error());
    return load_scenario(*merged);
  }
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
  if (auto ok = read_sdk(scenario, state); !ok) return std::unexpected(ok.error());
  if (const auto it = scenario.find("install_failure"); it != scenario.end()) {
    if (!it->is_string()) return std::unexpected("\"install_failure\" must be a string");
    state.install_failure = it->get<std::string>();
  }
  if (auto ok = read_diskstats_style(scenario, state); !ok) return std::unexpected(ok.error());
  if (const auto it = scenario.find("users"); it != scenario.end())
    if (auto ok = read_users(*it, state); !ok) return std::unexpected(ok.error());
  if (const auto it = scenario.find("current_user"); it != scenario.end())
    if (auto ok = read_current_user(*it, state); !ok) return std::unexpected(ok.error());
  std::set<std::string> taken;
  if (const auto it = scenario.find("packages"); it != scenario.end()) {
    if (!it->is_array()) return std::unexpected("\"packages\" must be an array");
    for (const auto& entry : *it) {
      auto p = read_package(entry, state.users);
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
  if (const auto it = scenario.find("usage"); it != scenario.end()) {
    if (auto ok = read_usage(*it, state.usage); !ok) return std::unexpected(ok.error());
  } else if (auto ok = read_usage(json::object(), state.usage); !ok) {
    return std::unexpected(ok.error());
  }
  if (const auto it = scenario.find("failures"); it != scenario.end())
    if (auto ok = read_failures(*it, state); !ok) return std::unexpected(ok.error());
  if (auto ok = read_misbehaviour(scenario, state); !ok) return std::unexpected(ok.error());
  if (const auto it = scenario.find("unarchive_receivers"); it != scenario.end()) {
    if (!it->is_array()) return std::unexpected("\"unarchive_receivers\" must be an array");
    for (const auto& component : *it) {
      if (!component.is_string() || component.get<std::string>().find('/') == std::string::npos)
        return std::unexpected("\"unarchive_receivers\" holds \"package/class\" names");
      state.unarchive_receivers.push_back(component.get<std::string>());
    }
  }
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
