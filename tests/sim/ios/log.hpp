// The request log tests read: one line per request, appended as it arrives.
#pragma once
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

namespace voxtrel::sim::ios {

class Log {
public:
  explicit Log(const std::optional<std::filesystem::path>& path) {
    if (path) file_.open(*path, std::ios::app);
  }
  void line(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (file_.is_open()) file_ << text << std::endl;
  }

private:
  std::mutex mutex_;
  std::ofstream file_;
};

}  // namespace voxtrel::sim::ios
