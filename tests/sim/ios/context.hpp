// What every connection handler shares: the request log and the stop signal.
#pragma once
#include "sim/ios/log.hpp"
#include "sim/common/stopper.hpp"

namespace voxtrel::sim::ios {

struct Context {
  Log& log;
  const Stopper& stopper;
};

}  // namespace voxtrel::sim::ios
