// pm list packages, pm path and pm uninstall, as each Android version answers them.
//
// Which program answers `pm` changed over the versions:
//  - API 28 and later: /system/bin/pm is the two-line script `cmd package "$@"` (frameworks/base
//    cmds/pm/pm), so PackageManagerShellCommand answers, with its own exit status.
//  - API 24 to 27: pm.jar (cmds/pm/src/com/android/commands/pm/Pm.java) hands list and uninstall,
//    and from API 26 everything but install, to the package service through runShellCommand(),
//    which returns 0 whatever the command answered; the API 24 and 25 pm.jar still runs path itself
//    (runPath(), numeric --user only).
//  - Before API 24: pm.jar runs everything itself (Pm.java of Android 5 and 6), errors on stderr.
// `cmd package` is PackageManagerShellCommand on every version that has cmd (API 24 and later).
#include "sim/android/commands.hpp"
#include "sim/android/files.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace voxtrel::sim::android {

namespace {

const std::string delete_failed = "Failure [DELETE_FAILED_INTERNAL_ERROR]";

// Android versions where a behaviour changed.
//  - 24: cmd and PackageManagerShellCommand (UserHandle.parseUserArg: "all", "current", "cur").
//  - 26: Android 8's pm.jar (the one with --instant installs) forwards all but install.
//  - 28: pm.jar is gone, the script remains; taken as Android 9, the first after the pm.jar above.
//  - 30: exceptions name their command: "Exception occurred while executing 'disable-user':" from
//    android.os.BasicShellCommandHandler on an Android 11 Redmi (ksalokya/debloater issue 3),
//    "Exception occurred while executing:" on Android 9 (brevent/Brevent issue 493).
//  - 33: pm list packages walks every user (list_packages below).
//  - 35: pm archive; before it falls to "Unknown command: archive".
constexpr int nougat = 24;
constexpr int oreo = 26;
constexpr int pie = 28;
constexpr int android11 = 30;
constexpr int android13 = 33;
constexpr int android15 = 35;  // pm archive (PackageManagerShellCommand.runArchive)

// The lines between the exception's message and the binder's frames, per command, from the
// public transcripts they were printed in.
//  list: a Galaxy A52 on Android 13, in mozilla/web-ext pull request 2904 and
//        thulasi-ram/simple_android_debloater issue 11 (the same build: the same line numbers).
//  uninstall: a Samsung phone on Android 14, in 0x192/universal-android-debloater issue 984; its
//        first line repeats the three frames below it, as the binder's header of the exception.
//  path: no public transcript was found; it takes the uninstall's frames, its own without a line.
struct Trace {
  std::string_view header;
  std::string_view translate;  // handleIncomingUser's frames, down to translateUserId
  std::string_view command;    // the command's own frames
};

constexpr std::string_view a52_13_header =
    " com.android.server.am.ActivityManagerService.handleIncomingUser:14983 android.app.ActivityManager.handleIncomingUser:4805 "
    "com.android.server.pm.PackageManagerShellCommand.translateUserId:3517 \n";
constexpr std::string_view a52_13_translate =
    "\tat com.android.server.am.UserController.handleIncomingUser(UserController.java:2680)\n"
    "\tat com.android.server.am.ActivityManagerService.handleIncomingUser(ActivityManagerService.java:14983)\n"
    "\tat android.app.ActivityManager.handleIncomingUser(ActivityManager.java:4805)\n"
    "\tat com.android.server.pm.PackageManagerShellCommand.translateUserId(PackageManagerShellCommand.java:3517)\n";
constexpr std::string_view samsung_14_header =
    " com.android.server.am.ActivityManagerService.handleIncomingUser:15872 android.app.ActivityManager.handleIncomingUser:5132 "
    "com.android.server.pm.PackageManagerShellCommand.translateUserId:3733 \n";
constexpr std::string_view samsung_14_translate =
    "\tat com.android.server.am.UserController.handleIncomingUser(UserController.java:2892)\n"
    "\tat com.android.server.am.ActivityManagerService.handleIncomingUser(ActivityManagerService.java:15872)\n"
    "\tat android.app.ActivityManager.handleIncomingUser(ActivityManager.java:5132)\n"
    "\tat com.android.server.pm.PackageManagerShellCommand.translateUserId(PackageManagerShellCommand.java:3733)\n";

constexpr Trace list_trace{
    a52_13_header, a52_13_translate,
    "\tat com.android.server.pm.PackageManagerShellCommand.runListPackages(PackageManagerShellCommand.java:969)\n"
    "\tat com.android.server.pm.PackageManagerShellCommand.runListPackages(PackageManagerShellCommand.java:865)\n"
    "\tat com.android.server.pm.PackageManagerShellCommand.runList(PackageManagerShellCommand.java:724)\n"
    "\tat com.android.server.pm.PackageManagerShellCommand.onCommand(PackageManagerShellCommand.java:226)\n"};
constexpr Trace uninstall_trace{
    samsung_14_header, samsung_14_translate,
    "\tat com.android.server.pm.PackageManagerShellCommand.runUninstall(PackageManagerShellCommand.java:2357)\n"
    "\tat com.android.server.pm.PackageManagerShellCommand.onCommand(PackageManagerShellCommand.java:278)\n"};
constexpr Trace path_trace{
    samsung_14_header, samsung_14_translate,
    "\tat com.android.server.pm.PackageManagerShellCommand.runPath(PackageManagerShellCommand.java)\n"
    "\tat com.android.server.pm.PackageManagerShellCommand.onCommand(PackageManagerShellCommand.java:278)\n"};

// From the shell command's handler down to the binder thread (universal-android-debloater 984).
constexpr std::string_view binder_frames =
    "\tat com.android.modules.utils.BasicShellCommandHandler.exec(BasicShellCommandHandler.java:97)\n"
    "\tat android.os.ShellCommand.exec(ShellCommand.java:38)\n"
    "\tat com.android.server.pm.PackageManagerService$IPackageManagerImpl.onShellCommand(PackageManagerService.java:7084)\n"
    "\tat android.os.Binder.shellCommand(Binder.java:1104)\n"
    "\tat android.os.Binder.onTransact(Binder.java:914)\n"
    "\tat android.content.pm.IPackageManager$Stub.onTransact(IPackageManager.java:4905)\n"
    "\tat com.android.server.pm.PackageManagerService$IPackageManagerImpl.onTransact(PackageManagerService.java:7068)\n"
    "\tat android.os.Binder.execTransactInternal(Binder.java:1380)\n"
    "\tat android.os.Binder.execTransact(Binder.java:1311)\n";

// What ShellCommand.exec (BasicShellCommandHandler.exec from Android 11) prints when the command
// throws: an empty line, the header, the exception; the command's status is -1, so 255.
void exception(const PhoneState& state, std::string_view command, std::string_view what, Output& output) {
  const std::string header = state.sdk >= android11 ? "Exception occurred while executing '" + std::string(command) + "':"
                                                    : std::string("Exception occurred while executing:");
  output.err("\n" + header + "\n" + std::string(what));
  output.exit_code = 255;
}

// The shell may not reach a closed user: ActivityManager.handleIncomingUser, called by
// PackageManagerShellCommand.translateUserId, throws (the transcripts above).
void closed_user(const PhoneState& state, std::string_view command, const Trace& trace, int user, Output& output) {
  exception(state, command,
            "java.lang.SecurityException: Shell does not have permission to access user " + std::to_string(user) + "\n" +
                std::string(trace.header) + std::string(trace.translate) + std::string(trace.command) +
                std::string(binder_frames),
            output);
}

// An exception whose stack trace no public transcript shows: its first line only.
void thrown(const PhoneState& state, std::string_view command, const std::string& exception_line, Output& output) {
  exception(state, command, exception_line + "\n", output);
}

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// UserHandle.parseUserArg: "all", "current" or "cur", or a number.
constexpr int user_all = -1;
constexpr int user_current = -2;
std::expected<int, std::string> parse_user(std::string_view arg) {
  if (arg == "all") return user_all;
  if (arg == "current" || arg == "cur") return user_current;
  if (auto n = number(arg)) return *n;
  return std::unexpected("java.lang.IllegalArgumentException: Bad user number: " + std::string(arg));
}

// The arguments as ShellCommand hands them out: getNextOption() takes "-x" words until the
// first other word ("--" ends them), and splits "-3f" into "-3" and data "f" that the next call
// refuses unless the option took it as its argument.
class Args {
public:
  explicit Args(const Words& words) : words_(words) {}
  std::expected<std::optional<std::string>, std::string> option() {
    if (data_) return std::unexpected("java.lang.IllegalArgumentException: No argument expected after \"" + last_ + "\"");
    if (at_ >= words_.size() || !words_[at_].starts_with('-')) return std::nullopt;
    std::string arg = words_[at_++];
    if (arg == "--") return std::nullopt;
    if (arg.size() > 2 && arg[1] != '-') {
      data_ = arg.substr(2);
      arg.resize(2);
    }
    last_ = arg;
    return arg;
  }
  std::optional<std::string> arg() {
    if (data_) return std::exchange(data_, std::nullopt);
    if (at_ >= words_.size()) return std::nullopt;
    last_ = words_[at_];
    return words_[at_++];
  }
  std::expected<std::string, std::string> required() {
    if (auto next = arg()) return *next;
    return std::unexpected("java.lang.IllegalArgumentException: Argument expected after \"" + last_ + "\"");
  }

private:
  const Words& words_;
  std::size_t at_ = 0;
  std::optional<std::string> data_;
  std::string last_;
};

// The user a command names, as translateUserId leaves it: "current" becomes the current user.
int resolved(const PhoneState& state, int user) { return user == user_current ? state.current_user : user; }

bool closed(const PhoneState& state, int user) {
  const User* u = state.user(user);
  return u && u->closed;
}

std::vector<int> user_ids(const PhoneState& state) {
  std::vector<int> ids;
  for (const User& u : state.users) ids.push_back(u.id);
  std::ranges::sort(ids);
  return ids;
}

struct ListFlags {
  bool paths = false, third_party = false, system_only = false;
  std::string filter;
};

void print_packages(const PhoneState& state, const ListFlags& flags, const std::vector<int>& users, Output& output) {
  std::string text;
  for (const Package& p : state.packages) {
    if ((flags.third_party && p.system) || (flags.system_only && !p.system)) continue;
    if (!flags.filter.empty() && p.name.find(flags.filter) == std::string::npos) continue;
    if (std::ranges::none_of(users, [&](int u) { return p.installed_for(u); })) continue;
    text += "package:";
    if (flags.paths) text += p.path + "=";
    text += p.name + "\n";
  }
  output.out(text);
}

// PackageManagerShellCommand.runListPackages. Errors go to stdout as "Error: ..." with status -1.
// Which users it lists:
//  - API 33 and later: with no --user (or --user all) every user, one translateUserId call each,
//    so one user closed to the shell fails the whole list before anything is printed; a package
//    installed for several users prints once (the lines are keys of a HashMap; a phone prints
//    them in that map's order, the simulator in the scenario's).
//  - Before: with no --user, user 0 (USER_SYSTEM) only; --user all lists what any user has
//    (MATCH_KNOWN_PACKAGES, translated to user 0's view), with no user checked.
// Source: Android 11's runListPackages (userId = USER_SYSTEM; a copy in Ankits-lab/frameworks_base)
// against Android 13's (defaultUserId = USER_ALL, umi.getUserIds(); LineageOS and CherishOS
// copies). Android 12 is taken to be as 11: Maestro pull request 421 reports the failure on a
// Galaxy S22 only once it moved to Android 13. A user that does not exist lists nothing
// (getInstalledPackages answers an empty list for it).
void list_packages(PhoneState& state, const Words& words, Output& output) {
  Args args(words);
  ListFlags flags;
  std::optional<int> user;
  auto fail = [&](const std::string& message) {
    output.out("Error: " + message + "\n");
    output.exit_code = 255;
  };
  for (;;) {
    auto opt = args.option();
    if (!opt) return fail(opt.error());
    if (!*opt) break;
    const std::string& o = **opt;
    if (o == "-f") flags.paths = true;
    else if (o == "-3") flags.third_party = true;
    else if (o == "-s") flags.system_only = true;
    else if (o == "--user") {
      auto arg = args.required();
      if (!arg) return fail(arg.error());
      auto id = parse_user(*arg);
      if (!id) return fail(id.error());
      user = *id;
    } else if (o == "--uid") {
      auto arg = args.required();
      if (!arg) return fail(arg.error());
      if (!number(*arg)) return fail("java.lang.NumberFormatException: For input string: \"" + *arg + "\"");
    } else if (o != "-d" && o != "-e" && o != "-a" && o != "-i" && o != "-l" && o != "-U" && o != "-u" &&
               o != "--show-versioncode" && o != "--apex-only" && o != "--factory-only" && o != "--match-libraries" &&
               o != "--show-stopped") {
      output.out("Error: Unknown option: " + o + "\n");
      output.exit_code = 255;
      return;
    }
  }
  if (auto filter = args.arg()) flags.filter = *filter;

  std::vector<int> users;
  if (state.sdk >= android13 && (!user || *user == user_all)) {
    users = user_ids(state);
    for (int u : users)
      if (closed(state, u)) return closed_user(state, "list", list_trace, u, output);
  } else if (!user) {
    users = {0};
  } else if (*user == user_all) {
    users = user_ids(state);
  } else {
    const int u = resolved(state, *user);
    if (closed(state, u)) return closed_user(state, "list", list_trace, u, output);
    users = {u};
  }
  print_packages(state, flags, users, output);
}

// The pm.jar of Android 5 and 6 (Pm.runListPackages): one option a word, --user a number parsed
// by Integer.parseInt (whose message then was "Invalid int"), user 0 unless told; errors on stderr
// with status 1.
void legacy_list_packages(const PhoneState& state, const Words& words, Output& output) {
  ListFlags flags;
  int user = 0;
  std::size_t i = 0;
  for (; i < words.size() && words[i].starts_with('-'); ++i) {
    const std::string& o = words[i];
    // Pm.nextOption splits "-3f" as ShellCommand does, and the next call refuses the "f".
    if (o.size() > 2 && o[1] != '-') {
      output.err("Error: java.lang.IllegalArgumentException: No argument expected after \"" + o + "\"\n");
      output.exit_code = 1;
      return;
    }
    if (o == "-f") flags.paths = true;
    else if (o == "-3") flags.third_party = true;
    else if (o == "-s") flags.system_only = true;
    else if (o == "--user") {
      const std::string arg = i + 1 < words.size() ? words[++i] : "null";
      const auto n = number(arg);
      if (!n) {
        output.err("Error: java.lang.NumberFormatException: Invalid int: \"" + arg + "\"\n");
        output.exit_code = 1;
        return;
      }
      user = *n;
    } else if (o != "-l" && o != "-d" && o != "-e" && o != "-i" && o != "-u") {
      output.err("Error: Unknown option: " + o + "\n");
      output.exit_code = 1;
      return;
    }
  }
  if (i < words.size()) flags.filter = words[i];
  print_packages(state, flags, {user}, output);
}

void print_paths(const Package& p, Output& output) {
  std::string text = "package:" + p.path + "\n";
  for (const Split& split : p.splits) text += "package:" + p.split_path(split) + "\n";
  output.out(text);
}

// displayPackageFilePath: base.apk, then each split (ApplicationInfo.splitSourceDirs); a package
// the user does not have prints nothing and the status is 1.
void package_paths(const PhoneState& state, const std::string& name, int user, Output& output) {
  const auto it = std::ranges::find(state.packages, name, &Package::name);
  if (it == state.packages.end() || !it->installed_for(user)) {
    output.exit_code = 1;
    return;
  }
  print_paths(*it, output);
}

// PackageManagerShellCommand.runPath: an optional --user (UserHandle.parseUserArg; "all" is
// refused by handleIncomingUser, as translateUserId passes USER_NULL for it), then the package.
void path(const PhoneState& state, const Words& words, Output& output) {
  Args args(words);
  int user = 0;
  auto opt = args.option();
  if (!opt) return thrown(state, "path", opt.error(), output);
  if (*opt && **opt == "--user") {
    auto arg = args.required();
    if (!arg) return thrown(state, "path", arg.error(), output);
    auto id = parse_user(*arg);
    if (!id) return thrown(state, "path", id.error(), output);
    user = *id;
  }
  auto name = args.required();
  if (!name) return thrown(state, "path", name.error(), output);
  if (user == user_all)
    return thrown(state, "path", "java.lang.IllegalArgumentException: Call does not support special user #-1", output);
  user = resolved(state, user);
  if (closed(state, user)) return closed_user(state, "path", path_trace, user, output);
  package_paths(state, *name, user, output);
}

// The usage pm.jar prints to stderr after some errors, cut here to its first line.
void pm_usage(const PhoneState& state, Output& output) {
  output.err(state.sdk >= nougat ? "usage: pm path [--user USER_ID] PACKAGE\n"
                                 : "usage: pm list packages [-f] [-d] [-e] [-s] [-3] [-i] [-u] [--user USER_ID] [FILTER]\n");
}

// Pm.runPath of Android 7 (a numeric --user, else "Error: no USER_ID specified" and the usage,
// status 1), and of Android 5 and 6, which take no option at all: "--user" is then the package
// asked about, which no phone has.
void pm_jar_path(const PhoneState& state, const Words& words, Output& output) {
  std::size_t at = 0;
  int user = 0;
  if (state.sdk >= nougat && !words.empty() && words[0] == "--user") {
    const auto n = words.size() > 1 ? number(words[1]) : std::nullopt;
    if (!n) {
      output.err("Error: no USER_ID specified\n");
      pm_usage(state, output);
      output.exit_code = 1;
      return;
    }
    user = *n;
    at = 2;
  }
  if (at >= words.size()) {
    output.err("Error: no package specified\n");
    output.exit_code = 1;
    return;
  }
  package_paths(state, words[at], user, output);
}

// Removes the package for one user; an app no user has any more leaves the phone, a system app
// stays on its partition, installed for nobody.
void remove_for(PhoneState& state, std::vector<Package>::iterator it, int user) {
  std::erase(it->users, user);
  if (it->users.empty() && !it->system) state.packages.erase(it);
}

// The answer of PackageInstallerService.uninstall as pm prints it: "Success", or the package
// manager's refusal ("Failure [" + PackageManager.deleteStatusToString + "]").
//  - Not on the phone at all: DELETE_FAILED_INTERNAL_ERROR.
//  - The scenario's uninstall_failure: what PackageManagerService.deletePackageVersioned and
//    deletePackageX refuse with (DELETE_FAILED_USER_RESTRICTED for DISALLOW_UNINSTALL_APPS,
//    DELETE_FAILED_OWNER_BLOCKED for an app its owner blocked, DELETE_FAILED_DEVICE_POLICY_MANAGER
//    for an active device administrator).
//  - A system app for every user: DELETE_FAILED_INTERNAL_ERROR (it cannot leave /system); for one
//    user it is DELETE_SYSTEM_APP, which hides it from that user.
std::optional<std::string> uninstall_refusal(std::vector<Package>::iterator it, bool found, bool for_all) {
  if (!found) return delete_failed;
  if (it->uninstall_failure) return *it->uninstall_failure;
  if (it->system && for_all) return delete_failed;
  return std::nullopt;
}

// PackageManagerShellCommand.runUninstall. Without --user (USER_ALL) it sets DELETE_ALL_USERS:
// the app leaves every user, closed ones too (the deletion walks UserManager's users inside the
// package manager, not through handleIncomingUser). With --user N it removes the app for N only,
// after "Failure [not installed for N]" (status 1) when N does not have it.
void uninstall(PhoneState& state, const Words& words, Output& output) {
  Args args(words);
  int user = user_all;
  for (;;) {
    auto opt = args.option();
    if (!opt) return thrown(state, "uninstall", opt.error(), output);
    if (!*opt) break;
    const std::string& o = **opt;
    if (o == "-k") continue;
    if (o == "--user" || o == "--versionCode") {
      auto arg = args.required();
      if (!arg) return thrown(state, "uninstall", arg.error(), output);
      if (o == "--versionCode") continue;
      auto id = parse_user(*arg);
      if (!id) return thrown(state, "uninstall", id.error(), output);
      user = *id;
      continue;
    }
    output.out("Error: Unknown option: " + o + "\n");
    output.exit_code = 1;
    return;
  }
  const auto name = args.arg();
  if (!name) {
    output.out("Error: package name not specified\n");
    output.exit_code = 1;
    return;
  }
  const auto it = std::ranges::find(state.packages, *name, &Package::name);
  const bool found = it != state.packages.end();
  // The dynamic linker speaks as the programs start, before pm prints anything (bionic's DL_WARN
  // writes "WARNING: linker: ..." to stderr).
  if (found && it->uninstall_warning) output.err(*it->uninstall_warning + "\n");
  user = resolved(state, user);
  if (user != user_all && closed(state, user)) return closed_user(state, "uninstall", uninstall_trace, user, output);
  if (user != user_all && (!found || !it->installed_for(user))) {
    output.out("Failure [not installed for " + std::to_string(user) + "]\n");
    output.exit_code = 1;
    return;
  }
  if (auto refusal = uninstall_refusal(it, found, user == user_all)) {
    output.out(*refusal + "\n");
    output.exit_code = 1;
    return;
  }
  if (user == user_all) state.packages.erase(it);
  else remove_for(state, it, user);
  output.out("Success\n");
}

// Pm.runUninstall of Android 5 and 6: --user takes a number only ("Error: Invalid user" after the
// usage), a user without the app gets "Failure - not installed for N", and every failure goes to
// stderr with status 1.
void legacy_uninstall(PhoneState& state, const Words& words, Output& output) {
  int user = user_all;
  std::size_t i = 0;
  for (; i < words.size() && words[i].starts_with('-'); ++i) {
    if (words[i] == "-k") continue;
    if (words[i] == "--user") {
      const std::string arg = i + 1 < words.size() ? words[++i] : "null";
      const auto n = number(arg);
      if (!n) {
        pm_usage(state, output);
        output.err("Error: Invalid user: " + arg + "\n");
        output.exit_code = 1;
        return;
      }
      user = *n;
      continue;
    }
    output.err("Error: Unknown option: " + words[i] + "\n");
    output.exit_code = 1;
    return;
  }
  if (i >= words.size()) {
    output.err("Error: no package specified\n");
    pm_usage(state, output);
    output.exit_code = 1;
    return;
  }
  const auto it = std::ranges::find(state.packages, words[i], &Package::name);
  const bool found = it != state.packages.end();
  if (found && it->uninstall_warning) output.err(*it->uninstall_warning + "\n");
  if (user != user_all && (!found || !it->installed_for(user))) {
    output.err("Failure - not installed for " + std::to_string(user) + "\n");
    output.exit_code = 1;
    return;
  }
  if (auto refusal = uninstall_refusal(it, found, user == user_all)) {
    output.err(*refusal + "\n");
    output.exit_code = 1;
    return;
  }
  if (user == user_all) state.packages.erase(it);
  else remove_for(state, it, user);
  output.out("Success\n");
}

// pm list users, as PackageManagerShellCommand.runListUsers (and Pm.java's before it) prints it:
// "Users:", then a tab, "UserInfo{ID:NAME:FLAGS}" with the flags in hex, and " running" for a
// started user. The flags are those a Galaxy S22 shows (cocool97/adb_client issue 99: the owner
// c13, a work profile 1030, Samsung's Secure Folder 10061030); the shell may list every user,
// closed ones too.
void list_users(const PhoneState& state, Output& output) {
  std::string text = "Users:\n";
  for (const User& u : state.users) {
    const char* flags = u.id == 0 ? "c13" : u.closed ? "10061030" : u.profile ? "1030" : "410";
    text += "\tUserInfo{" + std::to_string(u.id) + ":" + u.name + ":" + flags + "} running\n";
  }
  output.out(text);
}

// The argument of trim-caches as runTrimCaches reads it: digits with an optional K, M or G
// (powers of 1024); Long.parseLong refuses anything else, and a product past 2^63 wraps in Java,
// which the simulator leaves out by refusing it.
std::expected<std::uint64_t, std::string> trim_size(std::string size) {
  std::uint64_t multiplier = 1;
  const char c = size.back();
  if (c < '0' || c > '9') {
    if (c == 'K' || c == 'k') multiplier = 1024;
    else if (c == 'M' || c == 'm') multiplier = 1024 * 1024;
    else if (c == 'G' || c == 'g') multiplier = 1024 * 1024 * 1024;
    else return std::unexpected("Invalid suffix: " + std::string(1, c));
    size.pop_back();
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
  if (error != std::errc{} || end != size.data() + size.size() || size.empty() ||
      value > std::numeric_limits<std::int64_t>::max() / multiplier)
    return std::unexpected("Error: expected number at: " + size);
  return value * multiplier;
}

// freeStorageAndNotify: PackageManagerService.freeStorage returns at once when the volume already
// has that much usable space; otherwise installd's freeCache deletes app caches (every user's copy)
// until it has, and the call fails quietly when even that is not enough (the observer gets
// succeeded=false, which neither pm nor cmd prints). The space shows in statfs, so in Data-Free;
// the daily statistics (DiskStatsService.reportCachedValues reads what DiskStatsLoggingService
// wrote) keep the caches they measured until their next run.
void free_storage(PhoneState& state, std::uint64_t wanted) {
  std::uint64_t free = state.storage.data_free_kb * 1024;
  std::uint64_t freed = 0;
  for (Package& p : state.packages) {
    if (free + freed >= wanted) break;
    if (p.cache_cleared || p.cache == 0) continue;
    freed += p.cache * (p.users.size() + p.archived.size());
    p.cache_cleared = true;
  }
  state.storage.data_free_kb += freed / 1024;
}

// PackageManagerShellCommand.runTrimCaches (and Pm.runTrimCaches before Android 7, which printed
// its usage after an error): SIZE [internal|UUID], nothing printed on success, errors on stderr
// with status 1. Only the internal volume exists here.
void trim_caches(PhoneState& state, const Words& words, Output& output, bool legacy) {
  auto fail = [&](const std::string& message) {
    output.err(message + "\n");
    if (legacy) pm_usage(state, output);
    output.exit_code = 1;
  };
  if (words.empty()) return fail("Error: no size specified");
  auto size = trim_size(words[0]);
  if (!size) return fail(size.error());
  free_storage(state, *size);
}

// PackageManagerShellCommand.runArchive (Android 15): [--user USER_ID] PACKAGE, every user when
// none is named. PackageArchiver.requestArchive checks in createArchiveState's order; what it
// throws reaches the shell wrapped in a ParcelableException, printed as "Failure [" + message + "]"
// with the wrapped exception's class first (research-34 section 8). The shell is exempt from the
// check that the installer can restore the app ("Allow shell for easier development"), so an app
// whose store cannot restore it is archived all the same.
void archive(PhoneState& state, const Words& words, Output& output) {
  Args args(words);
  int user = user_all;
  auto fail = [&](const std::string& message) {
    output.out("Failure [" + message + "]\n");
    output.exit_code = 1;
  };
  for (;;) {
    auto opt = args.option();
    if (!opt) return thrown(state, "archive", opt.error(), output);
    if (!*opt) break;
    if (**opt != "--user") {
      output.out("Error: Unknown option: " + **opt + "\n");
      output.exit_code = 1;
      return;
    }
    auto arg = args.required();
    if (!arg) return thrown(state, "archive", arg.error(), output);
    auto id = parse_user(*arg);
    if (!id) return thrown(state, "archive", id.error(), output);
    user = *id;
  }
  const auto name = args.arg();
  if (!name) {
    output.out("Error: package name not specified\n");
    output.exit_code = 1;
    return;
  }
  user = resolved(state, user);
  if (user != user_all && !state.user(user)) return fail("user " + std::to_string(user) + " doesn't exist");
  const std::string not_found = "android.content.pm.PackageManager$NameNotFoundException: ";
  const auto it = std::ranges::find(state.packages, *name, &Package::name);
  if (it != state.packages.end() && it->system) return fail(not_found + "System apps cannot be archived.");
  const bool installed = it != state.packages.end() && (user == user_all ? !it->users.empty() : it->installed_for(user));
  if (!installed) return fail(not_found + *name + " is not installed.");
  if (it->update_owner.empty() && it->installer.empty()) return fail(not_found + "No installer found");
  if (!it->launchable) return fail(not_found + "The app " + *name + " does not have a main activity.");
  // DELETE_ARCHIVE | DELETE_KEEP_DATA: the app leaves the user, its data and an archive state stay;
  // its code goes once no user has it installed.
  const std::vector<int> leaving = user == user_all ? it->users : std::vector<int>{user};
  for (int u : leaving) {
    std::erase(it->users, u);
    if (std::ranges::find(it->archived, u) == it->archived.end()) it->archived.push_back(u);
  }
  if (it->users.empty()) state.storage.data_free_kb += it->app / 1024;
  output.out("Success\n");
}

// runQueryIntentReceivers and runQueryIntentActivities with --components: one
// ComponentName.flattenToShortString() a line (printResolveInfo), or "No receivers found" /
// "No activities found". Intent.parseCommandArgs reads -a and -c; the simulator answers the
// unarchive action (the scenario's receivers) and the launcher category (installed launchable
// apps of that user) and nothing else.
void query_components(const PhoneState& state, const Words& words, Output& output, bool receivers) {
  std::string action, category;
  int user = state.current_user;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "-a") action = words[++i];
    else if (words[i] == "-c") category = words[++i];
    else if (words[i] == "--user") {
      auto id = parse_user(words[++i]);
      if (!id) return thrown(state, receivers ? "query-receivers" : "query-activities", id.error(), output);
      user = resolved(state, *id);
    }
  }
  std::string text;
  if (receivers && action == "android.intent.action.UNARCHIVE_PACKAGE") {
    for (const auto& component : state.unarchive_receivers) {
      const auto owner = std::ranges::find(state.packages, component.substr(0, component.find('/')), &Package::name);
      if (owner != state.packages.end() && owner->installed_for(user)) text += component + "\n";
    }
  } else if (!receivers && action == "android.intent.action.MAIN" && category == "android.intent.category.LAUNCHER") {
    for (const Package& p : state.packages)
      if (p.launchable && p.installed_for(user)) text += p.name + "/.MainActivity\n";
  }
  output.out(text.empty() ? (receivers ? "No receivers found\n" : "No activities found\n") : text);
}

// Install sessions, as adb's install-multiple drives them (PackageManagerShellCommand
// runInstallCreate, runInstallWrite/doWriteSplit, runInstallCommit/doCommitSession,
// runInstallAbandon/doAbandonSession; Pm.java's runInstallCreate... before Android 7 prints the
// same lines). install-write reading "-" is a live service (services.cpp); written to a path it
// is refused here, since nothing on this phone can be read by path.

std::string session_error(int id) {
  // PackageInstallerService.openSessionInternal: a missing session, or one of another caller.
  return "java.lang.SecurityException: Caller has no access to session " + std::to_string(id);
}

void install_create(PhoneState& state, const Words& words, Output& output) {
  Args args(words);
  InstallSession session;
  session.user = state.current_user;
  for (;;) {
    auto opt = args.option();
    if (!opt) return thrown(state, "install-create", opt.error(), output);
    if (!*opt) break;
    // makeInstallParams: -S must be positive; "-r" is ignored; --user takes all/current/N.
    if (**opt == "-S") {
      auto arg = args.required();
      if (!arg) return thrown(state, "install-create", arg.error(), output);
      const auto bytes = number(*arg);
      if (!bytes || *bytes <= 0) return thrown(state, "install-create", "java.lang.IllegalArgumentException: Size must be positive", output);
      session.total = static_cast<std::uint64_t>(*bytes);
    } else if (**opt == "--user") {
      auto arg = args.required();
      if (!arg) return thrown(state, "install-create", arg.error(), output);
      auto id = parse_user(*arg);
      if (!id) return thrown(state, "install-create", id.error(), output);
      session.user = *id >= 0 ? *id : state.current_user;
    } else if (**opt == "-r" || **opt == "-t" || **opt == "-d" || **opt == "-g") {
    } else {
      return thrown(state, "install-create", "java.lang.IllegalArgumentException: Unknown option " + **opt, output);
    }
  }
  const int id = state.next_session++;
  state.sessions[id] = std::move(session);
  // "NOTE: adb depends on parsing this string"
  output.out("Success: created install session [" + std::to_string(id) + "]\n");
}

std::optional<int> session_arg(PhoneState& state, std::string_view command, const Words& words, Output& output) {
  if (words.empty()) {
    thrown(state, command, "java.lang.IllegalArgumentException: Missing argument", output);
    return std::nullopt;
  }
  const auto id = number(words[0]);
  if (!id) {
    thrown(state, command, "java.lang.NumberFormatException: For input string: \"" + words[0] + "\"", output);
    return std::nullopt;
  }
  if (!state.sessions.contains(*id)) {
    thrown(state, command, session_error(*id), output);
    return std::nullopt;
  }
  return id;
}

// A folder of the computer's where installed files are kept, the phone's /data/app.
std::filesystem::path install_folder(const PhoneState& state) {
  if (!state.install_folder.empty()) return state.install_folder;
  return std::filesystem::temp_directory_path() / ("voxtrel-sim-installed-" + std::to_string(::getpid()));
}

// Which package a base.apk is: the phone parses its manifest; the simulated one compares it with
// the base.apk of every package it has had.
std::optional<Package> recognise(const PhoneState& state, const std::string& bytes) {
  for (const Package& known : state.known) {
    if (known.file_size != bytes.size()) continue;
    auto have = read_whole(PhoneFile{known.path, known.file_size, known.apk, {}, {}}, bytes.size());
    if (have && *have == bytes) return known;
  }
  return std::nullopt;
}

void install_commit(PhoneState& state, const Words& words, Output& output) {
  const auto id = session_arg(state, "install-commit", words, output);
  if (!id) return;
  InstallSession session = std::move(state.sessions.at(*id));
  state.sessions.erase(*id);
  auto fail = [&](const std::string& text) {
    output.out("Failure [" + text + "]\n");
    output.exit_code = 1;
  };
  if (state.install_failure) return fail(*state.install_failure);
  const auto base = std::ranges::find(session.files, std::string("base.apk"), &std::pair<std::string, std::string>::first);
  // PackageInstallerSession.validateApkInstallLocked.
  if (base == session.files.end()) return fail("INSTALL_FAILED_INVALID_APK: Full install must include a base package");
  auto known = recognise(state, base->second);
  if (!known) return fail("INSTALL_PARSE_FAILED_NOT_APK: Failed to parse base.apk");
  const std::string tag = std::to_string(*id);
  const std::filesystem::path folder = install_folder(state) / (known->name + "-" + tag);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  Package p;
  p.name = known->name;
  p.path = "/data/app/~~" + tag + "==/" + p.name + "-" + tag + "==/base.apk";
  p.users = {session.user};
  for (const auto& [name, bytes] : session.files) {
    const auto local = (folder / name).string();
    std::ofstream(local, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    p.app += bytes.size();
    if (name == "base.apk") {
      p.apk = local;
      p.file_size = bytes.size();
    } else {
      // Each split lies beside base.apk as split_<split name>.apk (PackageInstallerSession.validateApkInstallLocked).
      std::string split = name.substr(0, name.size() - 4);
      if (split.starts_with("split_")) split = split.substr(6);
      p.splits.push_back(Split{split, bytes.size(), local});
    }
  }
  // Replacing is the default (-r is ignored, -R turns it off); the app's data starts empty.
  std::erase_if(state.packages, [&](const Package& other) { return other.name == p.name; });
  state.packages.push_back(p);
  state.known.push_back(std::move(p));
  output.out("Success\n");
}

void install_abandon(PhoneState& state, const Words& words, Output& output) {
  const auto id = session_arg(state, "install-abandon", words, output);
  if (!id) return;
  state.sessions.erase(*id);
  output.out("Success\n");
}

bool install_command(PhoneState& state, const Words& words, Output& output) {
  if (words.empty()) return false;
  const Words rest(words.begin() + 1, words.end());
  if (words[0] == "install-create") install_create(state, rest, output);
  else if (words[0] == "install-commit") install_commit(state, rest, output);
  else if (words[0] == "install-abandon") install_abandon(state, rest, output);
  else if (words[0] == "install-write") {
    // Not a phone's limit but this simulator's: say so rather than print something made up.
    output.err("pm: the simulated phone takes install-write only from its input (\"-\")\n");
    output.exit_code = 1;
  } else {
    return false;
  }
  return true;
}

// PackageManagerShellCommand.onCommand; an unknown command falls to
// ShellCommand.handleDefaultCommands: "Unknown command: X" on stdout, status -1.
void package_command(PhoneState& state, const Words& words, Output& output) {
  const Words rest = words.size() > 1 ? Words(words.begin() + 1, words.end()) : Words{};
  if (!words.empty() && words[0] == "list") {
    if (words.size() >= 2 && (words[1] == "packages" || words[1] == "package")) {
      list_packages(state, Words(words.begin() + 2, words.end()), output);
    } else if (words.size() >= 2 && words[1] == "users") {
      list_users(state, output);
    } else {
      output.out(words.size() < 2 ? "Error: didn't specify type of data to list\n"
                                  : "Error: unknown list type '" + words[1] + "'\n");
      output.exit_code = 255;
    }
  } else if (!words.empty() && words[0] == "uninstall") {
    uninstall(state, rest, output);
  } else if (!words.empty() && words[0] == "path") {
    path(state, rest, output);
  } else if (!words.empty() && words[0] == "trim-caches") {
    trim_caches(state, rest, output, false);
  } else if (!words.empty() && words[0] == "archive" && state.sdk >= android15) {
    archive(state, rest, output);
  } else if (!words.empty() && (words[0] == "query-receivers" || words[0] == "query-activities")) {
    query_components(state, rest, output, words[0] == "query-receivers");
  } else if (install_command(state, words, output)) {
  } else {
    output.out("Unknown command: " + (words.empty() ? std::string() : words[0]) + "\n");
    output.exit_code = 255;
  }
}

}  // namespace

std::string session_write(PhoneState& state, int session, const std::string& name, std::string bytes) {
  const auto it = state.sessions.find(session);
  if (it == state.sessions.end())
    return "\nException occurred while executing 'install-write':\n" + session_error(session) + "\n";
  const std::size_t size = bytes.size();
  std::erase_if(it->second.files, [&](const auto& file) { return file.first == name; });
  it->second.files.emplace_back(name, std::move(bytes));
  return "Success: streamed " + std::to_string(size) + " bytes\n";
}

void run_package_command(PhoneState& state, const Words& words, Output& output) { package_command(state, words, output); }

void run_pm(PhoneState& state, const Words& words, Output& output) {
  if (state.sdk >= pie) return package_command(state, words, output);
  const std::string op = words.empty() ? std::string() : words[0];
  const Words rest = words.size() > 1 ? Words(words.begin() + 1, words.end()) : Words{};
  if (state.sdk >= nougat) {
    if (op == "path" && state.sdk < oreo) return pm_jar_path(state, rest, output);
    // Handed to the package service; pm.jar's own status is 0 whatever it answered.
    package_command(state, words, output);
    output.exit_code = 0;
    return;
  }
  if (op == "list" && words.size() >= 2 && (words[1] == "packages" || words[1] == "package"))
    return legacy_list_packages(state, Words(words.begin() + 2, words.end()), output);
  if (op == "uninstall") return legacy_uninstall(state, rest, output);
  if (op == "path") return pm_jar_path(state, rest, output);
  if (op == "trim-caches") return trim_caches(state, rest, output, true);
  if (op == "list" && words.size() >= 2 && words[1] == "users") return list_users(state, output);
  if (install_command(state, words, output)) return;
  // Not a phone's limit but this simulator's: say so rather than print something made up.
  output.err("pm: the simulated Android " + std::to_string(state.sdk) + " pm answers only list packages, path and uninstall\n");
  output.exit_code = 1;
}

}  // namespace voxtrel::sim::android
