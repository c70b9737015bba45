// The window shell: one native window with the system web view showing the embedded page,
// and the bridge through which the page invokes commands and receives events.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace voxtrel::shell {

struct AppSettings {
  std::string app_id;      // names the application, its folders and its icon
  std::string title;       // the window's title
  std::string version;     // what the page reads as the application's version
  std::string label;       // the window's name
  int width = 0, height = 0;          // inner size at start
  int min_width = 0, min_height = 0;  // smallest inner size
  std::string background;  // shown wherever the page has not painted yet, "#rrggbb"
  std::optional<std::filesystem::path> data_dir;   // the page's storage
  std::optional<std::filesystem::path> cache_dir;  // the web view's cache
};

// Answers one command with its JSON result text or its error text; call it exactly once, from
// any thread.
using Respond = std::function<void(Result<std::string> reply)>;
// Sends an event with a JSON payload text to the page, from any thread; dropped once the
// window is gone.
using EmitEvent = std::function<void(std::string_view name, std::string payload_json)>;
// Runs one command the page invoked: its name and its JSON argument text.
using CommandHandler =
    std::function<void(std::string_view name, const std::string& args_json, Respond respond, EmitEvent emit)>;
// Runs once on the main thread when the application is built, before the event loop starts.
using SetupHook = std::function<void()>;

// Builds the application and its window and runs the event loop until the window closes.
// Gives the exit status, or the description of why the application could not run.
std::expected<int, std::string> run(const AppSettings& settings, SetupHook setup, CommandHandler handler);

}  // namespace voxtrel::shell
