// The async runtime: worker threads running one io_context for command tasks, and a separate
// pool for blocking work (the Android side), so a slow phone never holds up a worker.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace voxtrel::runtime {

inline constexpr unsigned WORKER_THREADS = 2;
inline constexpr unsigned BLOCKING_THREADS = 8;

class Runtime {
 public:
  Runtime(unsigned workers = WORKER_THREADS, unsigned blocking = BLOCKING_THREADS);
  ~Runtime();  // stops I/O first, then the blocking pool, then joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::jthread> workers_;
};

}  // namespace voxtrel::runtime
