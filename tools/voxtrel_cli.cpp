// voxtrel-cli: the commands of the page, from a terminal, on the same core.
//
//   voxtrel-cli list_devices
//   voxtrel-cli list_apps UDID
//   voxtrel-cli app_icons UDID BUNDLE_ID...
//   voxtrel-cli uninstall_app UDID BUNDLE_ID
//   voxtrel-cli open_store URL
//   voxtrel-cli copy_app UDID BUNDLE_ID
//   voxtrel-cli put_back UDID BUNDLE_ID
//   voxtrel-cli list_copies
//
// Success: the JSON result on standard output (app_icons first prints each "app-icon" event as
// one JSON line, copy_app each "copy-progress" event), exit status 0. Failure: the error text on standard error, exit status 1.
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands.hpp"
#include "paths.hpp"
#include "runtime.hpp"
#include "voxtrel_cli_text.hpp"

#include <unistd.h>

using namespace voxtrel;

namespace {

constexpr const char* USAGE =
    "usage: voxtrel-cli list_devices\n"
    "       voxtrel-cli list_apps UDID\n"
    "       voxtrel-cli app_icons UDID BUNDLE_ID...\n"
    "       voxtrel-cli uninstall_app UDID BUNDLE_ID\n"
    "       voxtrel-cli open_store URL\n"
    "       voxtrel-cli copy_app UDID BUNDLE_ID\n"
    "       voxtrel-cli put_back UDID BUNDLE_ID\n"
    "       voxtrel-cli list_copies\n";

// The command's argument object, as the page would send it; none when the words do not fit.
std::optional<nlohmann::json> arguments(const std::string& command, const std::vector<std::string>& words) {
  using nlohmann::json;
  if (command == "list_devices" && words.empty()) return json::object();
  if (command == "list_apps" && words.size() == 1) return json{{"udid", words[0]}};
  if (command == "app_icons" && words.size() >= 2)
    return json{{"udid", words[0]}, {"bundleIds", std::vector<std::string>(words.begin() + 1, words.end())}};
  if ((command == "uninstall_app" || command == "copy_app" || command == "put_back") && words.size() == 2)
    return json{{"udid", words[0]}, {"bundleId", words[1]}};
  if (command == "list_copies" && words.empty()) return json::object();
  if (command == "open_store" && words.size() == 1) return json{{"url", words[0]}};
  return std::nullopt;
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
  auto args = arguments(command, std::vector<std::string>(argv + 2, argv + argc));
  if (!args) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  auto call = commands::decode(command, *args);
  if (!call) return finish(std::unexpected(call.error()));
  if (commands::answers_at_once(*call)) return finish(commands::run_at_once(*call));

  int status = 0;
  {
    // One command at a time: one worker and a few blocking threads are plenty.
    runtime::Runtime rt(1, 2);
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
    std::promise<commands::Reply> done;
    commands::start(rt.io(), env, print_event, std::move(*call),
                    [&done](commands::Reply reply) { done.set_value(std::move(reply)); });
    auto reply = done.get_future().get();
    std::lock_guard lock(out);
    status = finish(reply);
  }
  return status;
}
