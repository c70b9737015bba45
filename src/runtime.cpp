#include "runtime.hpp"

#include <cstdio>
#include <exception>

namespace voxtrel::runtime {

Runtime::Runtime(unsigned workers, unsigned blocking, unsigned reading)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking), reading_(reading) {
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      // Tasks report their own failures; anything that still escapes must not end the process.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "voxtrel: a task failed outside its handler: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "voxtrel: a task failed outside its handler\n");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  workers_.clear();  // joins
  blocking_.stop();
  reading_.stop();
  blocking_.join();
  reading_.join();
}

}  // namespace voxtrel::runtime
