// One client connection after the mux handed it to a phone port: blocking reads and writes, in
// clear text or, once a session or service asks for it, inside TLS on the same socket.
#pragma once
#include "sim/common/fd.hpp"
#include "sim/ios/openssl.hpp"
#include "sim/record.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace voxtrel::sim::ios {

class Stream {
public:
  explicit Stream(Fd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  bool tls() const { return ssl_ != nullptr; }
  // False on end of stream or any error.
  bool read_exact(void* out, std::size_t size);
  bool write_all(std::string_view bytes);
  // The phone's side of the handshake, with the context's certificate and client check.
  std::expected<void, std::string> start_tls(SSL_CTX* context);
  // Both close_notify alerts, then clear text again, as after StopSession.
  bool stop_tls();
  // Reads and drops whatever comes until the client goes away: a reply that never comes.
  void wait_for_close();

private:
  Fd fd_;
  SslPtr ssl_;
  Recording recording_{"ios"};
};

}  // namespace voxtrel::sim::ios
