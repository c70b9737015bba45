#include "shell/renderer.hpp"

#include <malloc.h>

#include <memory>

#include <epoxy/gl.h>
#include <gtk/gtk.h>

namespace voxtrel::shell {

namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Context = std::unique_ptr<GdkGLContext, Unref>;

// Makes `context` current for its lifetime and gives the previous one back afterwards, so that
// GTK's own drawing finds things as it left them.
class Current {
 public:
  explicit Current(GdkGLContext* context) : previous_(gdk_gl_context_get_current()) {
    if (previous_) g_object_ref(previous_);
    gdk_gl_context_make_current(context);
  }
  ~Current() {
    if (previous_) {
      gdk_gl_context_make_current(previous_);
      g_object_unref(previous_);
    } else {
      gdk_gl_context_clear_current();
    }
  }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

 private:
  GdkGLContext* previous_;
};

}  // namespace

std::string display_renderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GError* error = nullptr;
  const auto none = [&error] {
    g_clear_error(&error);
    return std::string();
  };
  // GTK prepares OpenGL once per display for its own drawing; this reuses it.
  if (!gdk_display_prepare_gl(display, &error)) return none();
  Context context{gdk_display_create_gl_context(display, &error)};
  if (!context || !gdk_gl_context_realize(context.get(), &error)) return none();
  Current current(context.get());
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? std::string(name) : std::string();
}

void prefer_drawing_without_opengl() {
  // GTK reads this when it makes the window's renderer, at the window's first showing. Nothing
  // else reads the environment yet: the core's threads wait for their first command.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
}

void keep_scroll_bars_still() {
  // WebKit follows this setting and hands it on to the web process when it starts.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
}

void keep_frame_buffers_on_the_heap() {
  // Above a 2x window's frame (1100 x 760 pixels, 4 bytes each, scaled twice: 13 MiB).
  constexpr int mapped_from = 16 << 20;
  constexpr int trimmed_past = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, mapped_from);
  mallopt(M_TRIM_THRESHOLD, trimmed_past);
}

}  // namespace voxtrel::shell
