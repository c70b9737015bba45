// The graphics renderer behind the window, as the system's graphics library names it. WebKit
// hides the name from the page, which needs it to tell a graphics processor from a software
// renderer that draws every pixel on the main processor.
#pragma once

#include <string>

namespace voxtrel::shell {

// The OpenGL renderer of the default display, such as "llvmpipe (LLVM 15.0.6, 256 bits)" or
// "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"; empty when the display offers no OpenGL, so that
// the web view draws on the main processor alone. Main thread, once GTK is initialised.
std::string display_renderer();

}  // namespace voxtrel::shell
