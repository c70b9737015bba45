// What a simulated phone sends, kept for the fuzz corpora (tests/fuzz/README.md): when
// VOXTREL_SIM_RECORD names a folder, every byte a connection sends, before any TLS, is appended
// to a file of its own there, KIND-PID-N.bin in the order connections began.
#pragma once
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace voxtrel::sim {

class Recording {
public:
  explicit Recording(std::string_view kind) : kind_(kind) {}

  void add(std::string_view bytes) {
    if (!opened_) open();
    if (file_.is_open()) file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush();
  }

private:
  void open() {
    opened_ = true;
    const char* dir = std::getenv("VOXTREL_SIM_RECORD");
    if (dir == nullptr || *dir == '\0') return;
    static std::atomic<unsigned> next{0};
    const std::string name = kind_ + "-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".bin";
    file_.open(std::filesystem::path(dir) / name, std::ios::binary | std::ios::app);
  }

  std::string kind_;
  bool opened_ = false;
  std::ofstream file_;
};

}  // namespace voxtrel::sim
