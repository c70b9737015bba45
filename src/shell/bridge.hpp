// The bridge: the global object injected into the page, the message handlers behind its
// commands and window operations, and events pushed back to the page.
#pragma once

#include <functional>
#include <memory>

#include <webkit/webkit.h>

#include "shell/shell.hpp"

namespace voxtrel::shell {

// What the bridge may touch of the window; used on the main thread only. `view` becomes null
// once the window is gone, after which replies and events are dropped.
struct Page {
  WebKitWebView* view = nullptr;
  std::function<void()> minimize, toggle_maximize, close, start_drag;
};

// Injects the bridge script and registers its handlers on `content`. `renderer` names the
// display's OpenGL renderer for the page ("" for none).
void install_bridge(WebKitUserContentManager* content, std::shared_ptr<Page> page, const AppSettings& settings,
                    const std::string& renderer, CommandHandler handler);

}  // namespace voxtrel::shell
