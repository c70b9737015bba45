// Blocking TCP connections with a deadline on every step, for the ADB server route. Every
// failure comes back as one line: the operating system's message, or a named time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.hpp"
#include "base/result.hpp"

namespace voxtrel::android {

struct TcpAddress {
  std::string host = "127.0.0.1";  // IPv4 dotted form
  std::uint16_t port = 0;
};

class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(int fd) : fd_(fd) {}
  TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

using Millis = std::chrono::milliseconds;

// Connects with TCP no-delay set. `timeout_text` is the error when `limit` passes first.
Result<TcpSocket> tcp_connect(const TcpAddress& to, Millis limit, std::string_view timeout_text);

Result<void> write_all(const TcpSocket& s, std::string_view bytes, Millis limit, std::string_view timeout_text);

// Reads whatever arrives (at most `into.size()` bytes); 0 means the peer closed the connection.
Result<std::size_t> read_some(const TcpSocket& s, std::span<char> into, Millis limit, std::string_view timeout_text);

// Fills `into` completely; `closed_text` is the error when the peer closes first.
Result<void> read_exact(const TcpSocket& s, std::span<char> into, Millis limit, std::string_view timeout_text,
                        std::string_view closed_text);

}  // namespace voxtrel::android
