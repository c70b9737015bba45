#include "sim/ios/server.hpp"

#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace voxtrel::sim::ios {

namespace {

std::string make_buid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3],
                b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::create(std::vector<PhoneConfig> phones, Log& log) {
  std::unique_ptr<Server> server(new Server(log));
  if (!server->stopper_.ready()) return std::unexpected("cannot make the stop pipe");
  server->directory_.system_buid = make_buid();
  std::uint32_t next_id = 1;
  for (auto& config : phones) {
    auto phone = Phone::create(std::move(config), server->directory_.system_buid);
    if (!phone) return std::unexpected(phone.error());
    for (const Connection connection : (*phone)->config().connections) server->directory_.entries.push_back({next_id++, phone->get(), connection});
    server->phones_.push_back(std::move(*phone));
  }
  return server;
}

Server::~Server() {
  stop();
  connections_.end();
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

std::expected<void, std::string> Server::save_pair_records(const std::filesystem::path& dir) const {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected("cannot make " + dir.string() + ": " + error.message());
  for (const auto& phone : phones_)
    if (auto saved = phone->save_pair_record(dir); !saved) return saved;
  return {};
}

std::expected<void, std::string> Server::grant_pending_trust(const std::optional<std::filesystem::path>& pair_dir) {
  std::expected<void, std::string> status;
  for (const auto& phone : phones_) {
    if (!phone->grant_trust()) continue;
    // usbmuxd saves the record once the phone reports the user's answer (preflight.c pairs on
    // com.apple.mobile.lockdown.request_pair); ReadPairRecord finds it from then on.
    if (pair_dir)
      if (auto saved = phone->save_pair_record(*pair_dir); !saved && status) status = saved;
    log_.line(phone->config().udid + " trusted");
  }
  return status;
}

std::expected<void, std::string> Server::listen(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  ::unlink(text.c_str());
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket.get(), 64) != 0)
    return std::unexpected("cannot listen on " + text + ": " + std::strerror(errno));
  listener_ = std::move(socket);
  path_ = path;
  return {};
}

void Server::run() { connections_.run(listener_); }

void Server::serve(Fd socket) {
  Stream stream(std::move(socket));
  Context context{log_, stopper_};
  serve_mux(stream, directory_, context);
}

}  // namespace voxtrel::sim::ios
