// Runs a coroutine on a runtime's workers and waits for its result, for tests.
#pragma once

#include <future>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "runtime.hpp"

namespace voxtrel::test_support {

// Tests of the asynchronous sides run on several worker threads, as the program does, so that
// what races there races here too (and the ThreadSanitizer build sees it).
inline constexpr unsigned WORKERS = 4;

// Starts the coroutine on a strand of its own, as the program starts each command; its result
// arrives in the future.
template <class T>
std::future<T> start(runtime::Runtime& rt, asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  asio::co_spawn(asio::make_strand(rt.io()), std::move(task), [done](std::exception_ptr failure, T value) {
    if (failure)
      done->set_exception(failure);
    else
      done->set_value(std::move(value));
  });
  return result;
}

template <class T>
T run_sync(runtime::Runtime& rt, asio::awaitable<T> task) {
  return start(rt, std::move(task)).get();
}

}  // namespace voxtrel::test_support
