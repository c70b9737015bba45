// The async runtime: worker threads running one io_context for command tasks, a separate pool
// for blocking work (the Android side), so a slow phone never holds up a worker, and one more for
// reading apps' names, so a long reading never holds up listing phones, listing apps or deleting.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace voxtrel::runtime {

inline constexpr unsigned WORKER_THREADS = 2;
inline constexpr unsigned BLOCKING_THREADS = 8;
// One reading a phone runs at a time (a newer one stops the older at once): a few phones at once.
inline constexpr unsigned READING_THREADS = 4;

class Runtime {
 public:
  Runtime(unsigned workers = WORKER_THREADS, unsigned blocking = BLOCKING_THREADS, unsigned reading = READING_THREADS);
  ~Runtime();  // stops I/O first, then the blocking pools, then joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }
  asio::thread_pool& reading_pool() { return reading_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  asio::thread_pool reading_;
  std::vector<std::jthread> workers_;
};

}  // namespace voxtrel::runtime
