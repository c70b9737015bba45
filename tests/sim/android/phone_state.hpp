// What the scripted phone knows: its properties, its apps and its storage.
#pragma once
#include <algorithm>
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

// The API level of a phone whose scenario names none.
inline constexpr int default_sdk = 34;

// One of the phone's users: the owner (0), a work profile, a second user, a vendor's private space.
struct User {
  int id = 0;
  std::string name;
  bool profile = false;
  // The shell may not reach it (Samsung's Secure Folder, some work profiles): every shell command
  // that names it, or walks every user, fails with a SecurityException.
  bool closed = false;
  friend bool operator==(const User&, const User&) = default;
};

// A configuration split installed beside base.apk as split_NAME.apk.
struct Split {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> apk;  // a local file that holds its bytes
  friend bool operator==(const Split&, const Split&) = default;
};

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
  std::optional<std::string> uninstall_warning;  // a linker warning pm prints before its answer
  std::vector<int> users{0};                     // the users it is installed for
  std::vector<Split> splits;
  // InstallSource: who installed it and who owns its updates ("" for none), as dumpsys package
  // prints them and PackageArchiver asks them (getResponsibleInstallerPackage).
  std::string installer;
  std::string update_owner;
  bool launchable = true;        // has a MAIN/LAUNCHER activity
  std::vector<int> archived{};   // users it is archived for: not installed, data and archive state kept
  // freeStorage cleared its cache. The daily statistics still show the cache they measured.
  bool cache_cleared = false;
  // The file service fails a RECV of its files with this text, or closes the stream after this
  // many bytes of one, as a phone whose storage errs or whose cable goes mid-file.
  std::optional<std::string> recv_failure;
  std::optional<std::uint64_t> recv_cut;
  friend bool operator==(const Package&, const Package&) = default;

  bool installed_for(int user) const { return std::ranges::find(users, user) != users.end(); }
  // The folder base.apk sits in, where the splits are too.
  std::string folder() const {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  std::string split_path(const Split& split) const { return folder() + "/split_" + split.name + ".apk"; }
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

// When the user used each app, as the phone's usage statistics and package manager keep it.
// Times are epoch milliseconds on the phone's clock, which is this computer's.
struct AppUse {
  std::optional<std::int64_t> used;       // last in the foreground (and visible)
  std::optional<std::int64_t> component;  // last run by something else (a service, a broadcast)
  std::optional<std::int64_t> installed;  // first installed; default: the apk's mtime
  friend bool operator==(const AppUse&, const AppUse&) = default;
};
struct UsageRecords {
  // The beginning of the current yearly period, the oldest the statistics' in-memory dump shows.
  std::int64_t since = 0;
  std::map<std::string, AppUse> apps;
};

// How `dumpsys diskstats` misbehaves, for the client's error paths.
enum class DiskstatsMode { normal, fail, garbage, truncated };
// How `stat` misbehaves. `new_times`: every stat reports the files one second later than the last
// one did, as if each listing found every package rewritten. No stock phone does this; a hostile or
// broken one may, and the computer must not keep a copy of every app for every answer.
enum class StatMode { normal, empty, new_times };

// Which report `dumpsys diskstats` prints of the daily app statistics.
enum class DiskstatsStyle {
  data_apart,   // App Data Sizes beside App Sizes, user 0's apps only
  data_in_app,  // App Sizes hold code and data, summed over every user; no App Data lines
  none,         // no daily statistics at all: only latency and free space
};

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

// An install session between install-create and install-commit or install-abandon.
struct InstallSession {
  int user = 0;
  std::uint64_t total = 0;  // install-create's -S
  std::vector<std::pair<std::string, std::string>> files;  // split name, the bytes written
  friend bool operator==(const InstallSession&, const InstallSession&) = default;
};

struct PhoneState {
  std::map<std::string, std::string> props;
  int sdk = default_sdk;  // the Android API level the phone's commands behave as
  std::vector<User> users{User{0, "Owner"}};
  int current_user = 0;
  DiskstatsStyle diskstats_style = DiskstatsStyle::data_apart;
  std::vector<Package> packages;
  std::map<std::string, std::uint64_t> files;  // other paths stat can see
  Storage storage;
  UsageRecords usage;
  DiskstatsMode diskstats = DiskstatsMode::normal;
  StatMode stat = StatMode::normal;
  // Keyed by how a command line begins; the longest key that fits applies.
  std::map<std::string, std::chrono::milliseconds> latency;
  std::map<std::string, Unplug> unplug;  // each is used up by the first command it fits
  std::vector<std::string> garbage;
  // Receivers of android.intent.action.UNARCHIVE_PACKAGE, as "package/class": the installers
  // that can restore an archived app.
  std::vector<std::string> unarchive_receivers;
  std::map<int, InstallSession> sessions;
  int next_session = 1'048'577;
  // Every package the phone has had, as the scenario set it up or an install added it: what an
  // installed base.apk is recognised by, since the simulated phone reads no manifests.
  std::vector<Package> known;
  // install-commit answers "Failure [TEXT]" with this, as a phone that refuses the install.
  std::optional<std::string> install_failure;
  std::string install_folder;  // where installed files are written; empty: a temporary folder

  const User* user(int id) const {
    const auto it = std::ranges::find(users, id, &User::id);
    return it == users.end() ? nullptr : &*it;
  }
};

}  // namespace voxtrel::sim::android
