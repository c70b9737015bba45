// The application and its one window over GTK 4 and WebKitGTK.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell/bridge.hpp"
#include "shell/renderer.hpp"
#include "shell/scheme.hpp"
#include "shell/shell.hpp"

namespace voxtrel::shell {

namespace {

// Without a compositor (GTK marks the window solid-csd) the frame would draw its shadow and
// border as solid grey bands inside the window: take them off there. With a compositor the
// shadow falls outside the window, where the desktop draws it: keep it.
constexpr const char* WINDOW_CSS = "window.voxtrel.solid-csd { box-shadow: none; border: none; }";

// The last press on the web view, which a window move must start from.
struct Press {
  GdkDevice* device = nullptr;
  int button = 0;
  guint32 time = 0;
  double x = 0, y = 0;  // in the web view's coordinates
};

struct App {
  AppSettings settings;
  SetupHook setup;
  CommandHandler handler;
  GtkWindow* window = nullptr;
  std::shared_ptr<Page> page;
  Press press;
  int crashes = 0;
  std::string renderer;  // display_renderer(), asked once
};

constexpr int MAX_PAGE_RELOADS = 3;

void start_drag(App& app) {
  if (!app.window || !app.press.device) return;
  GtkWidget* view = GTK_WIDGET(app.page->view);
  GtkNative* native = gtk_widget_get_native(view);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  // Web view coordinates to surface coordinates: through the window, then past its frame.
  double x = 0, y = 0, sx = 0, sy = 0;
  gtk_widget_translate_coordinates(view, GTK_WIDGET(native), app.press.x, app.press.y, &x, &y);
  gtk_native_get_surface_transform(native, &sx, &sy);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), app.press.device, app.press.button, x + sx, y + sy, app.press.time);
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

void add_editing_shortcuts(GtkWindow* window, WebKitWebView* view) {
  // Cut, copy, paste and select all work in the page by default; undo and redo need the keys.
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_BUBBLE);
  auto add = [&](const char* keys, const char* command) {
    GtkShortcutAction* editing = gtk_callback_action_new(
        [](GtkWidget*, GVariant* args, gpointer data) -> gboolean {
          webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(data), g_variant_get_string(args, nullptr));
          return TRUE;
        },
        view, nullptr);
    GtkShortcut* shortcut = gtk_shortcut_new_with_arguments(gtk_shortcut_trigger_parse_string(keys), editing, "s", command);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts), shortcut);
  };
  add("<Control>z", WEBKIT_EDITING_COMMAND_UNDO);
  add("<Control><Shift>z", WEBKIT_EDITING_COMMAND_REDO);
  add("<Control>y", WEBKIT_EDITING_COMMAND_REDO);
  gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
}

// The page never navigates away from itself: anything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_page_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Keep only the editing entries of the page's context menu: navigation makes no sense here.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: show no menu
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* app = static_cast<App*>(data);
  g_printerr("voxtrel: the page's process ended (%d)\n", static_cast<int>(reason));
  // The page keeps its storage; bring it back a few times, not forever.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED && ++app->crashes <= MAX_PAGE_RELOADS) webkit_web_view_reload(view);
}

void on_press(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  auto* app = static_cast<App*>(data);
  auto* controller = GTK_EVENT_CONTROLLER(gesture);
  const auto button = static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
  app->press = Press{gtk_event_controller_get_current_event_device(controller), button,
                     gtk_event_controller_get_current_event_time(controller), x, y};
}

WebKitWebView* build_view(App& app) {
  const AppSettings& s = app.settings;
  WebKitWebContext* context = webkit_web_context_new();
  register_page_scheme(context);

  WebKitNetworkSession* session = nullptr;
  if (s.data_dir && s.cache_dir)
    session = webkit_network_session_new(s.data_dir->c_str(), s.cache_dir->c_str());
  else
    session = WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default()));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, app.page, s, app.renderer, app.handler);

  WebKitSettings* web_settings = webkit_settings_new();
  // Composited layers cost a software renderer the whole window at every frame, a hover's
  // repaint as much as a scroll's; painted without them, only what changed is drawn. With a
  // graphics processor the layers are what makes drawing cheap: left as WebKit has them.
  if (is_software_renderer(app.renderer))
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                            "user-content-manager", content, "settings", web_settings, nullptr));
  g_object_unref(context);
  g_object_unref(session);
  g_object_unref(content);
  g_object_unref(web_settings);

  GdkRGBA background{};
  if (gdk_rgba_parse(&background, s.background.c_str())) webkit_web_view_set_background_color(view, &background);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);

  // Remember every press (never claimed, so the page still gets it) for window moves.
  GtkGesture* press = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "pressed", G_CALLBACK(on_press), &app);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(press));
  return view;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* app = static_cast<App*>(data);
  app->page->view = nullptr;  // replies and events from now on are dropped
  app->window = nullptr;
}

void build_window(GtkApplication* gtk_app, App& app) {
  const AppSettings& s = app.settings;
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(gtk_app));
  app.window = window;
  gtk_widget_set_name(GTK_WIDGET(window), s.label.c_str());
  gtk_widget_add_css_class(GTK_WIDGET(window), "voxtrel");
  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_default_size(window, s.width, s.height);
  gtk_widget_set_size_request(GTK_WIDGET(window), s.min_width, s.min_height);
  gtk_window_set_resizable(window, TRUE);

  // An empty, hidden title bar: no system bar, but the frame keeps its resize edges.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_window_set_titlebar(window, titlebar);
  gtk_widget_set_visible(titlebar, FALSE);

  GtkCssProvider* css = gtk_css_provider_new();
  // Appended piece by piece: g++ 12 sees a chain of + on a temporary as out of bounds (a false
  // -Warray-bounds).
  std::string frame_css(WINDOW_CSS);
  frame_css += " window.voxtrel { background-color: ";
  frame_css += s.background;
  frame_css += "; }";
  gtk_css_provider_load_from_data(css, frame_css.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitWebView* view = build_view(app);
  app.page->view = view;
  app.page->minimize = [window] { gtk_window_minimize(window); };
  app.page->toggle_maximize = [window] { toggle_maximize(window); };
  // Closed from an idle callback, after the page has had its answer.
  app.page->close = [window] { g_idle_add_once([](gpointer w) { gtk_window_close(GTK_WINDOW(w)); }, window); };
  app.page->start_drag = [&app] { start_drag(app); };

  gtk_window_set_child(window, GTK_WIDGET(view));
  add_editing_shortcuts(window, view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &app);

  const std::string start(START_PAGE);
  webkit_web_view_load_uri(view, start.c_str());
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void on_startup(GApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->setup) app->setup();
}

void on_activate(GtkApplication* gtk_app, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->window) {
    gtk_window_present(app->window);  // a second launch brings the window forward
    return;
  }
  build_window(gtk_app, *app);
}

}  // namespace

std::expected<int, std::string> run(const AppSettings& settings, SetupHook setup, CommandHandler handler) {
  if (!gtk_init_check()) {
    const char* display = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the display") + (display ? std::string(" ") + display : ""));
  }
  App app{settings, std::move(setup), std::move(handler), nullptr, std::make_shared<Page>(), {}, 0, display_renderer()};
  if (is_software_renderer(app.renderer)) {
    prefer_drawing_without_opengl();
    keep_scroll_bars_still();
    keep_frame_buffers_on_the_heap();
  }

  // The launcher's icon, from the icon theme: the window manager and the task switcher show it.
  gtk_window_set_default_icon_name(settings.app_id.c_str());
  GtkApplication* gtk_app = gtk_application_new(settings.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(gtk_app, "startup", G_CALLBACK(on_startup), &app);
  g_signal_connect(gtk_app, "activate", G_CALLBACK(on_activate), &app);
  char* argv[] = {const_cast<char*>(settings.app_id.c_str()), nullptr};
  int status = g_application_run(G_APPLICATION(gtk_app), 1, argv);
  g_object_unref(gtk_app);
  return status;
}

}  // namespace voxtrel::shell
