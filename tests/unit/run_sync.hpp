// Runs a coroutine on a runtime's workers and waits for its result, for tests.
#pragma once

#include <future>

#include <asio/co_spawn.hpp>

#include "runtime.hpp"

namespace voxtrel::test_support {

template <class T>
T run_sync(runtime::Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> done;
  asio::co_spawn(rt.io(), std::move(task), [&done](std::exception_ptr failure, T value) {
    if (failure)
      done.set_exception(failure);
    else
      done.set_value(std::move(value));
  });
  return done.get_future().get();
}

}  // namespace voxtrel::test_support
