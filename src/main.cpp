// Start-up: the application's identity and window, the commands, and the setup hook.
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "commands.hpp"
#include "identity.hpp"
#include "cache/cache.hpp"
#include "paths.hpp"
#include "runtime.hpp"
#include "shell/shell.hpp"

using namespace voxtrel;

namespace {

// Starts the pruning of the icon and label caches on its own thread and goes on without waiting for it.
void setup() {
  auto cache = paths::app_cache_dir();
  if (!cache) return;  // no cache folder known: no pruning this run
  try {
    std::thread([cache = *cache] { cache::prune_all(cache); }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace

int main() {
  runtime::Runtime rt;
  const phones::Env env{.blocking_pool = rt.blocking_pool(),
                        .reading_pool = rt.reading_pool(),
                        .sides = phones::real_sides(),
                        .cache_dir = paths::app_cache_dir(),
                        .data_dir = paths::app_data_dir()};

  auto handler = [&](std::string_view name, const std::string& args_json, shell::Respond respond,
                     shell::EmitEvent emit) {
    auto args = parse_json(args_json);
    auto call = commands::decode(name, args.is_discarded() ? nlohmann::json(nullptr) : args);
    if (!call) return respond(std::unexpected(call.error()));
    auto deliver = [respond](const commands::Reply& reply) {
      respond(reply ? Result<std::string>(dump(*reply)) : std::unexpected(reply.error()));
    };
    if (commands::answers_at_once(*call)) return deliver(commands::run_at_once(*call));

    phones::Emit to_page = [emit](std::string_view event, const Json& payload) { emit(event, dump(payload)); };
    commands::start(rt.io(), env, std::move(to_page), std::move(*call), deliver);
  };

  const shell::AppSettings settings{
      .app_id = std::string(identity::APP_ID),
      .title = std::string(identity::PRODUCT_NAME),
      .version = std::string(identity::VERSION),
      .label = "main",
      .width = 1100,
      .height = 760,
      .min_width = 720,
      .min_height = 520,
      .background = "#07070A",
      .data_dir = paths::app_data_dir(),
      .cache_dir = paths::app_cache_dir(),
  };
  auto status = shell::run(settings, setup, handler);
  if (!status) {
    std::fprintf(stderr, "error while running Voxtrel: %s\n", status.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Running commands are abandoned with the process: a phone that hangs must not hold up the exit.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(*status);
}
