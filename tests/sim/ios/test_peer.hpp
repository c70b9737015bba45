// The client's end of a simulated phone's connection, for in-process tests: the phone's side runs
// on its own thread over a socket pair; the test sends frames in clear text or inside TLS, as a
// computer does, and waits for each reply.
#pragma once
#include "sim/ios/context.hpp"
#include "sim/ios/frames.hpp"
#include "sim/ios/phone.hpp"
#include "sim/ios/stream.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <stdlib.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

namespace voxtrel::sim::ios::testing {

// A phone that writes to a client already gone (an alert after a failed read) must get EPIPE, as
// in the simulator, which ignores SIGPIPE too.
inline const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

inline CertPtr read_certificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A client context as the open-source tools make one: the given certificate and key (none when
// empty), security level 0 for SHA-1 and TLS 1.0, no check of the phone.
inline SslCtxPtr client_context(const std::string& certificate, const std::string& key, int max_version = 0,
                                int min_version = TLS1_VERSION) {
  SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
  if (!context) return nullptr;
  SSL_CTX_set_security_level(context.get(), 0);
  SSL_CTX_set_min_proto_version(context.get(), min_version);
  SSL_CTX_set_max_proto_version(context.get(), max_version);
  if (!certificate.empty()) {
    const CertPtr cert = read_certificate(certificate);
    BioPtr bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())));
    const KeyPtr private_key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert || !private_key || SSL_CTX_use_certificate(context.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), private_key.get()) != 1)
      return nullptr;
  }
  return context;
}

// One entry of a phone's pair record as the mux hands it out; empty without a record.
inline std::string record_item(const Phone& phone, const char* key) {
  const auto record = phone.pair_record();
  if (!record) return {};
  const Plist parsed = parse_dict(*record);
  return get_data(parsed.get(), key).value_or(get_string(parsed.get(), key).value_or(""));
}

// A folder of the test's own, gone with it.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "voxtrel-ios-sim-test-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

class Peer {
public:
  using Serve = std::function<void(Stream&, Context&)>;

  explicit Peer(Serve serve) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    fd_ = Fd(fds[0]);
    thread_ = std::jthread([this, serve = std::move(serve), phone_end = Fd(fds[1])]() mutable {
      Stream stream(std::move(phone_end));
      Context context{log_, stopper_};
      serve(stream, context);
    });
  }
  ~Peer() {
    ssl_.reset();
    ::shutdown(fd_.get(), SHUT_RDWR);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const long n = ssl_ ? SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()))
                          : ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool read_raw(void* out, std::size_t size) {
    auto* at = static_cast<char*>(out);
    while (size > 0) {
      const long n = ssl_ ? SSL_read(ssl_.get(), at, static_cast<int>(size)) : ::recv(fd_.get(), at, size, 0);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool send(const Dict& request) { return send_raw(encode_frame(serialize(request.get(), PlistForm::xml))); }
  // The next reply; null once the phone has closed the connection or sent no dictionary.
  Plist receive() {
    std::array<unsigned char, 4> prefix{};
    if (!read_raw(prefix.data(), prefix.size())) return nullptr;
    const auto length = decode_frame_length(prefix);
    if (!length) return nullptr;
    std::string body(*length, '\0');
    if (!read_raw(body.data(), body.size())) return nullptr;
    return parse_dict(body);
  }
  Plist ask(const Dict& request) { return send(request) ? receive() : nullptr; }

  // The client side of the handshake on this connection; false when it fails.
  bool start_tls(SSL_CTX* context) {
    SslPtr ssl(SSL_new(context));
    if (!ssl || !SSL_set_fd(ssl.get(), fd_.get()) || SSL_connect(ssl.get()) != 1) {
      ERR_clear_error();
      return false;
    }
    ssl_ = std::move(ssl);
    return true;
  }
  SSL* ssl() const { return ssl_.get(); }
  // Waits until the phone's side has returned.
  void join() { thread_.join(); }

private:
  Log log_{std::nullopt};
  Stopper stopper_;
  Fd fd_;
  SslPtr ssl_;
  std::jthread thread_;
};

}  // namespace voxtrel::sim::ios::testing
