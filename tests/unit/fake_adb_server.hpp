// A scripted ADB server on an ephemeral loopback port, for what a real server never says:
// each accepted connection is handed to the next script in line, and every request it reads
// is recorded. Connections are served side by side, each on a thread of its own, as a real
// server serves them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace voxtrel::test_support {

// One shell protocol version 2 packet: kind, little-endian length, data.
inline std::string shell_v2_packet(char kind, std::string_view data) {
  std::string out(1, kind);
  auto n = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + std::string(data);
}

class FakeAdbConnection {
 public:
  explicit FakeAdbConnection(int fd) : fd_(fd) {}
  // The next framed request text, or "" when the client closed.
  std::string request() {
    char head[5] = {};
    if (!read_all(head, 4)) return "";
    std::string text(std::stoul(head, nullptr, 16), '\0');
    if (!read_all(text.data(), text.size())) return "";
    return text;
  }
  void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void okay() { send("OKAY"); }
  void fail(std::string_view message) { send("FAIL" + hex4(message.size()) + std::string(message)); }
  void data(std::string_view payload) { send(hex4(payload.size()) + std::string(payload)); }
  // Keeps the connection open without a word until the client gives up.
  void stall() {
    char c;
    while (::recv(fd_, &c, 1, 0) > 0) {
    }
  }

  static std::string hex4(std::size_t n) {
    char out[5];
    std::snprintf(out, sizeof out, "%04zx", n);
    return out;
  }

 private:
  bool read_all(char* into, std::size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd_, into, n, 0);
      if (got <= 0) return false;
      into += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int fd_;
};

class FakeAdbServer {
 public:
  using Script = std::function<void(FakeAdbConnection&)>;

  // `scripts` serve the first connections in turn, `fallback` every later one.
  explicit FakeAdbServer(std::vector<Script> scripts, Script fallback = {})
      : scripts_(std::move(scripts)), fallback_(std::move(fallback)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeAdbServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    // Scripts still waiting for their client are woken: the test is over.
    {
      std::lock_guard lock(mutex_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    served_.clear();
  }

  std::uint16_t port() const { return port_; }
  int connections() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      Script script;
      {
        std::lock_guard lock(mutex_);
        script = accepted_ < static_cast<int>(scripts_.size()) ? scripts_[static_cast<std::size_t>(accepted_)] : fallback_;
        ++accepted_;
        open_.push_back(c);
      }
      served_.emplace_back([this, c, script = std::move(script)] {
        if (script) {
          FakeAdbConnection connection(c);
          script(connection);
        }
        {
          std::lock_guard lock(mutex_);
          std::erase(open_, c);
        }
        ::close(c);
      });
    }
  }

  std::vector<Script> scripts_;
  Script fallback_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::jthread> served_;  // only the accepting thread adds to it, until it is joined
  std::mutex mutex_;
  std::vector<int> open_;
  int accepted_ = 0;
};

}  // namespace voxtrel::test_support
