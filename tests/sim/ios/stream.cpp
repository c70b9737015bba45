#include "sim/ios/stream.hpp"

#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>

namespace voxtrel::sim::ios {

bool Stream::read_exact(void* out, std::size_t size) {
  auto* at = static_cast<char*>(out);
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    long n;
    if (ssl_) {
      n = SSL_read(ssl_.get(), at, chunk);
    } else {
      n = ::recv(fd_.get(), at, static_cast<std::size_t>(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Stream::write_all(std::string_view bytes) {
  recording_.add(bytes);
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    long n;
    if (ssl_) {
      n = SSL_write(ssl_.get(), bytes.data(), chunk);
    } else {
      n = ::send(fd_.get(), bytes.data(), static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<void, std::string> Stream::start_tls(SSL_CTX* context) {
  SslPtr ssl(SSL_new(context));
  if (!ssl || !SSL_set_fd(ssl.get(), fd_.get())) return std::unexpected("cannot start TLS: " + openssl_error());
  if (SSL_accept(ssl.get()) != 1) return std::unexpected("TLS handshake failed: " + openssl_error());
  ssl_ = std::move(ssl);
  return {};
}

bool Stream::stop_tls() {
  if (!ssl_) return true;
  int state = SSL_shutdown(ssl_.get());
  if (state == 0) state = SSL_shutdown(ssl_.get());
  ERR_clear_error();
  ssl_.reset();
  return state == 1;
}

void Stream::wait_for_close() {
  char sink[4096];
  for (;;) {
    const long n = ssl_ ? SSL_read(ssl_.get(), sink, sizeof sink) : ::recv(fd_.get(), sink, sizeof sink, 0);
    if (n < 0 && !ssl_ && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace voxtrel::sim::ios
