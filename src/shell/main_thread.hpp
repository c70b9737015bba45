// Handing work to the GTK main thread, the only thread that may touch the window and the page.
#pragma once

#include <functional>

namespace voxtrel::shell {

// Runs `fn` on the main thread: at once when called there, queued otherwise. Work queued from
// one thread runs in the order in which it was queued.
void on_main_thread(std::function<void()> fn);

}  // namespace voxtrel::shell
