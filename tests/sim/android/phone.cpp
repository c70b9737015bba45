#include "sim/android/phone.hpp"

#include "sim/android/commands.hpp"

namespace voxtrel::sim::android {

Output Phone::run(std::string_view command_line) {
  return run_command_line(state_, command_line, &mutex_);
}

namespace {

// The entry whose key is the longest start of `line`.
template <class Map>
auto longest_fit(Map& map, std::string_view line) {
  auto best = map.end();
  for (auto it = map.begin(); it != map.end(); ++it)
    if (line.starts_with(it->first) && (best == map.end() || it->first.size() > best->first.size())) best = it;
  return best;
}

}  // namespace

Misbehaviour Phone::misbehaviour(std::string_view command_line) {
  std::lock_guard lock(mutex_);
  Misbehaviour how;
  if (auto it = longest_fit(state_.latency, command_line); it != state_.latency.end()) how.latency = it->second;
  if (auto it = longest_fit(state_.unplug, command_line); it != state_.unplug.end()) {
    how.unplug = it->second;
    state_.unplug.erase(it);
  }
  for (const auto& start : state_.garbage) how.garbage = how.garbage || command_line.starts_with(start);
  return how;
}

std::optional<PhoneFile> Phone::file(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return find_file(state_, path);
}

std::string Phone::session_write(int session, const std::string& name, std::string bytes) {
  std::lock_guard lock(mutex_);
  return android::session_write(state_, session, name, std::move(bytes));
}

std::string Phone::prop(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = state_.props.find(name);
  return it == state_.props.end() ? std::string() : it->second;
}

}  // namespace voxtrel::sim::android
