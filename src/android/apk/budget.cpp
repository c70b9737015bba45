#include "android/apk/budget.hpp"

namespace voxtrel::android::apk {

bool Budget::spend(std::uint64_t units) {
  if (over()) return false;
  const std::uint64_t before = work;
  if (units > work_limit - work) {
    work = work_limit;
    exhausted = true;
    return false;
  }
  work += units;
  // Asked now and then, not per unit: it may take a lock.
  if (stop && (before / STOP_CHECK_UNITS != work / STOP_CHECK_UNITS || units == 0) && stop()) stopped = true;
  return !stopped;
}

bool Budget::fetch(std::uint64_t bytes) {
  if (over()) return false;
  if (bytes > fetch_limit - fetched) {
    exhausted = true;
    return false;
  }
  fetched += bytes;
  return true;
}

std::string Budget::error() const {
  return stopped ? "stopped" : "the package costs more to read than its budget allows";
}

}  // namespace voxtrel::android::apk
