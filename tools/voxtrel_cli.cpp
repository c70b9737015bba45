// voxtrel-cli: the commands of the page, from a terminal, on the same core.
//
//   voxtrel-cli list_devices
//   voxtrel-cli list_apps UDID [--usage]
//   voxtrel-cli app_icons UDID BUNDLE_ID...
//   voxtrel-cli app_usage UDID [BUNDLE_ID...]
//   voxtrel-cli uninstall_app UDID BUNDLE_ID
//   voxtrel-cli open_store URL
//   voxtrel-cli clear_caches UDID
//   voxtrel-cli archive_support UDID BUNDLE_ID...
//   voxtrel-cli archive_app UDID BUNDLE_ID
//   voxtrel-cli copy_app UDID BUNDLE_ID
//   voxtrel-cli put_back UDID BUNDLE_ID
//   voxtrel-cli list_copies
//   voxtrel-cli --version
//
// Success: the JSON result on standard output (app_icons first prints each "app-icon" event as
// one JSON line, copy_app each "copy-progress" event), exit status 0. Failure: the error text on
// standard error, exit status 1.
// list_apps --usage on an Android phone also asks when each app was last used, after the list, and
// adds it to each app's record ("last_used", "installed", "usage_since"). Without it the list is
// the window's, and costs no more than the window's.
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands.hpp"
#include "identity.hpp"
#include "paths.hpp"
#include "runtime.hpp"
#include "voxtrel_cli_text.hpp"

#include <malloc.h>
#include <unistd.h>

using namespace voxtrel;

namespace {

constexpr const char* USAGE =
    "usage: voxtrel-cli list_devices\n"
    "       voxtrel-cli list_apps UDID [--usage]\n"
    "       voxtrel-cli app_icons UDID BUNDLE_ID...\n"
    "       voxtrel-cli app_usage UDID [BUNDLE_ID...]\n"
    "       voxtrel-cli uninstall_app UDID BUNDLE_ID\n"
    "       voxtrel-cli open_store URL\n"
    "       voxtrel-cli clear_caches UDID\n"
    "       voxtrel-cli archive_support UDID BUNDLE_ID...\n"
    "       voxtrel-cli archive_app UDID BUNDLE_ID\n"
    "       voxtrel-cli copy_app UDID BUNDLE_ID\n"
    "       voxtrel-cli put_back UDID BUNDLE_ID\n"
    "       voxtrel-cli list_copies\n"
    "       voxtrel-cli --version\n";

constexpr std::string_view USAGE_FLAG = "--usage";

// The command's argument object, as the page would send it; none when the words do not fit.
std::optional<nlohmann::json> arguments(const std::string& command, const std::vector<std::string>& words) {
  using nlohmann::json;
  if (command == "list_devices" && words.empty()) return json::object();
  if (command == "list_apps" && (words.size() == 1 || (words.size() == 2 && words[1] == USAGE_FLAG)))
    return json{{"udid", words[0]}};
  if (command == "app_icons" && words.size() >= 2)
    return json{{"udid", words[0]}, {"bundleIds", std::vector<std::string>(words.begin() + 1, words.end())}};
  if (command == "app_usage" && !words.empty())
    return json{{"udid", words[0]}, {"bundleIds", std::vector<std::string>(words.begin() + 1, words.end())}};
  if ((command == "uninstall_app" || command == "copy_app" || command == "put_back") && words.size() == 2)
    return json{{"udid", words[0]}, {"bundleId", words[1]}};
  if (command == "list_copies" && words.empty()) return json::object();
  if (command == "open_store" && words.size() == 1) return json{{"url", words[0]}};
  if (command == "clear_caches" && words.size() == 1) return json{{"udid", words[0]}};
  if (command == "archive_support" && words.size() >= 2)
    return json{{"udid", words[0]}, {"bundleIds", std::vector<std::string>(words.begin() + 1, words.end())}};
  if (command == "archive_app" && words.size() == 2) return json{{"udid", words[0]}, {"bundleId", words[1]}};
  return std::nullopt;
}

// The usage record's times added to each app of the list it was asked beside; the list alone
// when the phone could not tell them.
void add_usage(Json& apps, const commands::Reply& usage) {
  if (!usage || !apps.is_array()) return;
  const Json& record = *usage;
  std::map<std::string, const Json*, std::less<>> by_id;
  for (const auto& u : record.at("apps")) by_id.emplace(u.at("bundle_id").get<std::string>(), &u);
  for (auto& app : apps) {
    const auto it = by_id.find(app.at("bundle_id").get<std::string>());
    app["last_used"] = it == by_id.end() ? Json(nullptr) : it->second->at("last_used");
    app["installed"] = it == by_id.end() ? Json(nullptr) : it->second->at("installed");
    app["usage_since"] = record.at("since");
  }
}

int finish(const commands::Reply& reply) {
  if (!reply) {
    // Error texts may quote the phone or the ADB server: printed inert, on one line.
    std::fprintf(stderr, "%s\n", cli::terminal_line(reply.error()).c_str());
    return 1;
  }
  // Indented for a person at a terminal, compact for a program reading a pipe.
  int indent = ::isatty(STDOUT_FILENO) ? 2 : -1;
  std::printf("%s\n", cli::terminal_json(voxtrel::dump(*reply, indent)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--version" && argc == 2) {
    std::printf("voxtrel-cli %.*s\n", static_cast<int>(identity::VERSION.size()), identity::VERSION.data());
    return 0;
  }
  auto args = arguments(command, std::vector<std::string>(argv + 2, argv + argc));
  if (!args) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  auto call = commands::decode(command, *args);
  if (!call) return finish(std::unexpected(call.error()));
  if (commands::answers_at_once(*call)) return finish(commands::run_at_once(*call));

  // One heap for every thread: a short run gains nothing from a heap per thread, and each new
  // heap costs its mapping and page faults (about a tenth of listing a thousand apps).
  ::mallopt(M_ARENA_MAX, 1);
  int status = 0;
  {
    // One command at a time: one worker, a few blocking threads and one reader are plenty.
    runtime::Runtime rt(1, 2, 1);
    const phones::Env env{.blocking_pool = rt.blocking_pool(),
                          .reading_pool = rt.reading_pool(),
                          .sides = phones::real_sides(),
                          .cache_dir = paths::app_cache_dir(),
                          .data_dir = paths::app_data_dir()};
    std::mutex out;
    phones::Emit print_event = [&out](std::string_view, const voxtrel::Json& payload) {
      std::lock_guard lock(out);
      std::printf("%s\n", cli::terminal_json(voxtrel::dump(payload)).c_str());
      std::fflush(stdout);
    };
    auto run = [&](commands::Call c) {
      std::promise<commands::Reply> done;
      commands::start(rt.io(), env, print_event, std::move(c),
                      [&done](commands::Reply reply) { done.set_value(std::move(reply)); });
      return done.get_future().get();
    };
    const auto* listing = std::get_if<commands::ListApps>(&*call);
    const bool with_usage = argc == 4 && argv[3] == USAGE_FLAG;
    const std::string usage_of = listing && with_usage && phones::is_android(listing->udid) ? listing->udid : std::string();
    auto reply = run(std::move(*call));
    // After the list, as the window asks: a phone on USB serves one operation at a time anyway.
    if (reply && !usage_of.empty()) add_usage(*reply, run(commands::AppUsage{usage_of, {}}));
    std::lock_guard lock(out);
    status = finish(reply);
  }
  return status;
}
