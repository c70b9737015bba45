// The graphics renderer behind the window, as the system's graphics library names it. WebKit
// hides the name from the page, which needs it to tell a graphics processor from a software
// renderer that draws every pixel on the main processor.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace voxtrel::shell {

// The OpenGL renderer of the default display, such as "llvmpipe (LLVM 15.0.6, 256 bits)" or
// "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"; empty when the display offers no OpenGL, so that
// the web view draws on the main processor alone. Main thread, once GTK is initialised.
std::string display_renderer();

// Whether that renderer draws on the main processor: no OpenGL at all, or a software one, by the
// names their drivers give (the page's glass.js knows the same names for the case without a
// shell). Case is ignored.
inline bool is_software_renderer(std::string_view renderer) {
  if (renderer.empty()) return true;
  constexpr std::array<std::string_view, 8> names{"llvmpipe", "softpipe", "lavapipe", "swiftshader",
                                                  "swrast", "software", "basic render", "gdi generic"};
  const std::string lower = ascii::to_lower(renderer);
  for (const auto name : names)
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

// On a software renderer, what every frame costs is the pixels the processor composes: WebKit's
// layer compositing and GTK's OpenGL drawing each go over the whole window through the renderer,
// for any change however small. Called before the window exists, this makes GTK draw with cairo
// (only what changed) unless the user chose a renderer with GSK_RENDERER.
void prefer_drawing_without_opengl();

// An overlay scroll bar shows itself at each move of the pointer over the list and fades away
// after, and without composited layers each of its frames repaints the whole window: about every
// other move over the list cost a full repaint. This keeps the scroll bar where it is: GTK's own,
// always shown beside the list (WebKit does not give it the page's colours), so that the pointer
// repaints only what it changes. Main thread, once GTK is initialised, before the web view exists.
void keep_scroll_bars_still();

// Painted without composited layers, WebKit hands this process a fresh copy of the page's
// pixels (megabytes) at every frame. glibc would map and unmap each one, and the kernel fault
// in every page of it anew: such buffers stay on the heap instead, and up to a few frames' worth
// of freed memory stays with the process rather than going back at once. Main thread, at start.
void keep_frame_buffers_on_the_heap();

}  // namespace voxtrel::shell
