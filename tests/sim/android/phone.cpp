#include "sim/android/phone.hpp"

#include "sim/android/commands.hpp"

namespace voxtrel::sim::android {

Output Phone::run(std::string_view command_line) {
  std::lock_guard lock(mutex_);
  return run_command_line(state_, command_line);
}

std::string Phone::prop(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = state_.props.find(name);
  return it == state_.props.end() ? std::string() : it->second;
}

}  // namespace voxtrel::sim::android
