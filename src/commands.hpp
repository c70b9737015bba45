// The commands the page may invoke: decoding their JSON arguments, and running them on
// the core. Shared by the window's bridge and by voxtrel-cli.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "phones.hpp"

namespace voxtrel::commands {

struct ListDevices {};
struct ListApps {
  std::string udid;
};
struct AppIcons {
  std::string udid;
  std::vector<std::string> bundle_ids;
  std::vector<std::string> versions;  // empty when the page sent none
};
struct AppUsage {
  std::string udid;
  std::vector<std::string> bundle_ids;  // empty: every package the phone reports
};
struct UninstallApp {
  std::string udid;
  std::string bundle_id;
};
struct OpenStore {
  std::string url;
};
struct ClearCaches {
  std::string udid;
};
struct ArchiveSupport {
  std::string udid;
  std::vector<std::string> bundle_ids;
};
struct ArchiveApp {
  std::string udid;
  std::string bundle_id;
};
struct CopyApp {
  std::string udid;
  std::string bundle_id;
};
struct PutBack {
  std::string udid;
  std::string bundle_id;
};
struct ListCopies {};
using Call = std::variant<ListDevices, ListApps, AppIcons, AppUsage, UninstallApp, OpenStore, ClearCaches, ArchiveSupport,
                          ArchiveApp, CopyApp, PutBack, ListCopies>;

// A command's JSON result, or its error text.
using Reply = Result<Json>;

// Reads a command name and its argument object. A name not in the table, a missing argument or
// one of the wrong JSON type is refused with a text naming the command and the argument.
Result<Call> decode(std::string_view name, const nlohmann::json& args);

// open_store is answered at once on the calling thread; every other command is a task.
bool answers_at_once(const Call& call);
Reply run_at_once(const Call& call);

// Runs a command as a task on the async runtime. Never throws: a failure that escapes a side is
// turned into an error text.
asio::awaitable<Reply> run(const phones::Env& env, phones::Emit emit, Call call);

// Starts `run` as a task on `io`; `done` receives the reply on a worker thread.
void start(asio::io_context& io, const phones::Env& env, phones::Emit emit, Call call,
           std::function<void(Reply)> done);

}  // namespace voxtrel::commands
