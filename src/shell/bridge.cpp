#include "shell/bridge.hpp"

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "shell/embedded.hpp"
#include "shell/main_thread.hpp"
#include "shell/scheme.hpp"

namespace voxtrel::shell {

namespace {

constexpr const char* INVOKE_HANDLER = "voxtrelInvoke";
constexpr const char* WINDOW_HANDLER = "voxtrelWindow";

struct Bridge {
  std::shared_ptr<Page> page;
  CommandHandler handler;
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Only the embedded page may speak to the core: a message from anything else is refused.
bool from_page(const Page& page) {
  if (!page.view) return false;
  const char* uri = webkit_web_view_get_uri(page.view);
  return uri && is_page_uri(uri);
}

// Holds one message's reply until it is answered, from whichever thread answers it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::shared_ptr<Page> page;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<Page> p)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), page(std::move(p)) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // Main thread only.
  void answer(const Result<std::string>& result) {
    if (answered.exchange(true) || !page->view) return;
    if (result) {
      JSCValue* value = jsc_value_new_from_json(context, result->c_str());
      if (value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        return;
      }
      webkit_script_message_reply_return_error_message(reply, "the core's answer could not be read");
      return;
    }
    webkit_script_message_reply_return_error_message(reply, result.error().c_str());
  }
};

std::optional<nlohmann::json> read_message(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  if (!text) return std::nullopt;
  auto message = parse_json(text);
  g_free(text);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  return message;
}

// The reply and its context are GObjects of the main thread: whichever thread drops the last
// reference, they are released there.
std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCValue* value, std::shared_ptr<Page> page) {
  return std::shared_ptr<PendingReply>(new PendingReply(reply, jsc_value_get_context(value), std::move(page)),
                                       [](PendingReply* p) { on_main_thread([p] { delete p; }); });
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  auto pending = hold_reply(reply, value, bridge->page);
  auto refuse = [&](const char* text) { pending->answer(std::unexpected(std::string(text))); };

  if (!from_page(*bridge->page)) {
    refuse("the bridge only serves the program's own page");
    return TRUE;
  }
  auto message = read_message(value);
  if (!message || !(*message)["cmd"].is_string()) {
    refuse("the bridge could not read the command");
    return TRUE;
  }
  const std::string name = (*message)["cmd"].get<std::string>();
  const std::string args = message->contains("args") ? dump((*message)["args"]) : std::string("{}");

  Respond respond = [pending](Result<std::string> result) {
    on_main_thread([pending, result = std::move(result)] { pending->answer(result); });
  };
  std::weak_ptr<Page> weak_page = bridge->page;
  EmitEvent emit = [weak_page](std::string_view event, std::string payload) {
    std::string script = "window.__voxtrelEmit(" + dump(Json(std::string(event))) + "," + payload + ")";
    on_main_thread([weak_page, script = std::move(script)] {
      auto page = weak_page.lock();
      if (!page || !page->view) return;
      webkit_web_view_evaluate_javascript(page->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  };
  try {
    bridge->handler(name, args, std::move(respond), std::move(emit));
  } catch (const std::exception& e) {
    pending->answer(std::unexpected(std::string("the command could not start: ") + e.what()));
  }
  return TRUE;
}

gboolean on_window(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  auto pending = hold_reply(reply, value, bridge->page);
  Page& page = *bridge->page;
  if (!from_page(page)) {
    pending->answer(std::unexpected(std::string("the bridge only serves the program's own page")));
    return TRUE;
  }
  auto message = read_message(value);
  const std::string op = message && (*message)["op"].is_string() ? (*message)["op"].get<std::string>() : "";
  std::function<void()>* action = op == "minimize"         ? &page.minimize
                                  : op == "toggleMaximize" ? &page.toggle_maximize
                                  : op == "close"          ? &page.close
                                  : op == "startDrag"      ? &page.start_drag
                                                           : nullptr;
  if (!action || !*action) {
    pending->answer(std::unexpected("unknown window operation \"" + op + "\""));
    return TRUE;
  }
  // Answer first: closing the window must not leave the page's promise hanging.
  pending->answer(std::string("null"));
  (*action)();
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* content, std::shared_ptr<Page> page, const AppSettings& settings,
                    const std::string& renderer, CommandHandler handler) {
  auto* bridge = new Bridge{std::move(page), std::move(handler)};
  // The bridge lives as long as the content manager.
  g_object_set_data_full(G_OBJECT(content), "voxtrel-bridge", bridge,
                         [](gpointer p) { delete static_cast<Bridge*>(p); });

  g_signal_connect(content, (std::string("script-message-with-reply-received::") + INVOKE_HANDLER).c_str(),
                   G_CALLBACK(on_invoke), bridge);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + WINDOW_HANDLER).c_str(),
                   G_CALLBACK(on_window), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, INVOKE_HANDLER, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, WINDOW_HANDLER, nullptr);

  std::string script = read_embedded(bridge_files, "/bridge.js").value_or("");
  replace_all(script, "__VERSION__", settings.version);
  // A driver's name goes in as a JSON string literal, whatever bytes it holds.
  replace_all(script, "__RENDERER__",
              dump(Json(renderer)));
#ifdef __APPLE__
  replace_all(script, "__OWN_CONTROLS__", "false");
#else
  replace_all(script, "__OWN_CONTROLS__", "true");  // no system title bar on this platform
#endif
  const std::string allow = std::string(PAGE_ORIGIN) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                         nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

}  // namespace voxtrel::shell
