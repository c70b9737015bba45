#include "shell/main_thread.hpp"

#include <glib.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using voxtrel::shell::on_main_thread;

TEST(MainThread, WorkFromAnyThreadRunsOnTheMainThreadInTheOrderEachThreadQueuedIt) {
  // This thread owns the default context: it plays the GTK main thread.
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  const auto main_id = std::this_thread::get_id();

  bool ran_at_once = false;
  on_main_thread([&] { ran_at_once = true; });
  EXPECT_TRUE(ran_at_once);  // already on the main thread: no queueing

  constexpr int THREADS = 4, EACH = 200;
  std::vector<std::vector<int>> seen(THREADS);
  int wrong_thread = 0, done = 0;
  std::vector<std::jthread> senders;
  for (int t = 0; t < THREADS; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i)
        on_main_thread([&, t, i] {
          if (std::this_thread::get_id() != main_id) ++wrong_thread;
          seen[t].push_back(i);
          ++done;
        });
    });
  senders.clear();
  while (done < THREADS * EACH) g_main_context_iteration(context, TRUE);
  g_main_context_release(context);

  EXPECT_EQ(wrong_thread, 0);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), size_t(EACH));
    for (int i = 0; i < EACH; ++i) ASSERT_EQ(order[i], i);
  }
}
