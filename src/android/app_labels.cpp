// The apps' own names, versions and icons, read from their package files on the phone after
// the list is shown.
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/labels.hpp"
#include "android/locale.hpp"
#include "android/packages.hpp"
#include "android/users.hpp"
#include "paths.hpp"

namespace voxtrel::android {

namespace {

// One reading a phone at a time: each call takes the phone's next number, and an older call for
// that phone stops at once (the page asked again: a new listing). Other phones' readings go on.
std::mutex runs_lock;
std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>, std::less<>> runs;

std::shared_ptr<std::atomic<std::uint64_t>> run_counter(const std::string& udid) {
  std::lock_guard guard(runs_lock);
  auto& slot = runs[udid];
  if (!slot) slot = std::make_shared<std::atomic<std::uint64_t>>(0);
  return slot;
}

// How often one reading gives way to other operations before it leaves the rest for next time.
constexpr int MAX_TURNS = 16;

// How each phone's ranges cross, once found out: the exec service carries raw bytes on Android 5
// and later; a phone that refuses it gets Base64 through the shell.
std::mutex transfer_lock;
std::map<std::string, Transfer, std::less<>> transfers;

Transfer transfer_for(AdbPhone& phone, const std::string& udid) {
  {
    std::lock_guard guard(transfer_lock);
    if (const auto it = transfers.find(udid); it != transfers.end()) return it->second;
  }
  const std::string probe = "echo -";
  auto answer = std::move(exec_all(phone, std::span(&probe, 1), Wait::quick).front());
  // Any failure but a refusal (silence, a cable pulled) is asked about again next time.
  if (!answer && !service_refused(answer.error())) return Transfer::raw;
  const Transfer transfer = answer && *answer == "-\n" ? Transfer::raw : Transfer::base64;
  std::lock_guard guard(transfer_lock);
  transfers[udid] = transfer;
  return transfer;
}

}  // namespace

Result<void> app_labels(const AdbServer& server, const std::string& udid, const std::vector<std::string>& packages,
                           std::optional<std::filesystem::path> folder, phones::LabelCallback on_label,
                           phones::IconCallback on_icon) {
  const auto label_run = run_counter(udid);
  const std::uint64_t mine = ++*label_run;
  if (packages.empty()) return {};
  std::vector<LabelRequest> requests;
  // What was reported already: after giving way to another operation the reading starts again
  // with the apps not done, and says nothing twice.
  std::unordered_set<std::string> labelled, iconned;
  std::string locale;  // the phone's own: the names the user knows their apps by
  for (int turn = 0;; ++turn) {
    auto phone = open(udid, server);
    if (!phone) return std::unexpected(phone.error());
    if (turn == 0) {
      // The package files' paths, from the same list the listing read.
      const std::array<std::string, 2> questions{package_list_command(current_user(*phone)),
                                                 std::string(LOCALE_COMMAND)};
      auto answers = shell_all(*phone, questions);
      auto& listed = answers[0];
      if (!listed) return std::unexpected(listed.error());
      // The phone's language, unless it says none at all (then the build's default would be a
      // guess): the computer's.
      if (answers[1] && answers[1]->find_first_not_of(" \r\n") != std::string::npos) {
        if (auto said = phone_locale(*answers[1])) locale = std::move(*said);
      }
      if (locale.empty()) locale = paths::user_locale();
      std::unordered_map<std::string, std::string> path_of;
      for (auto& e : parse_packages(*listed)) path_of.emplace(std::move(e.name), std::move(e.path));
      std::unordered_set<std::string_view> asked;
      for (const auto& package : packages) {
        const auto it = path_of.find(package);
        if (it == path_of.end() || !is_valid_package_name(package) || !asked.insert(package).second) continue;
        requests.push_back({package, it->second});
      }
    }
    bool gave_way = false;
    const auto superseded = [&] { return label_run->load() != mine; };
    // Asked between rounds and, on USB, every GIVE_WAY_CHECK while a round runs: another
    // operation waiting for the phone gets it within a fraction of a second.
    const std::function<bool()> give_way = [&] {
      if (superseded()) return true;
      gave_way = gave_way || others_waiting(*phone);
      return gave_way;
    };
    LabelOptions options{
        .max_command_bytes = max_command_bytes(*phone),
        .locale = locale,
        .cache = folder,
        .stopped = give_way,
        .on_label =
            [&](const std::string& package, const Label& label) {
              if (on_label && labelled.insert(package).second) on_label({udid, package, label.name, label.version});
            },
        .on_icon =
            [&](const std::string& package, const std::string& icon) {
              if (on_icon && iconned.insert(package).second) on_icon({udid, package, icon});
            },
    };
    const PhoneRunners runners{
        .shell =
            [&](std::span<const std::string> commands) { return shell_all(*phone, commands, Wait::normal, give_way); },
        .exec =
            [&](std::span<const std::string> commands) { return exec_all(*phone, commands, Wait::normal, give_way); },
        .transfer = [&phone, &udid] { return transfer_for(*phone, udid); },
    };
    auto done = read_labels(runners, requests, options);
    // Superseded: the newer reading reports from here on. Given way (a round cut short comes
    // back as a failure): the other operation goes first, then this one goes on from the cache.
    if (superseded()) return {};
    if (!gave_way || turn >= MAX_TURNS) return done;
  }
}


}  // namespace voxtrel::android
