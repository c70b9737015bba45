// The simulated usbmuxd: a Unix socket, one thread per client connection, the phones behind it.
#pragma once
#include "sim/common/connections.hpp"
#include "sim/common/stopper.hpp"
#include "sim/ios/log.hpp"
#include "sim/ios/mux.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace voxtrel::sim::ios {

class Server {
public:
  // Makes each phone's pairing (three RSA keys apiece).
  static std::expected<std::unique_ptr<Server>, std::string> create(std::vector<PhoneConfig> phones, Log& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::expected<void, std::string> save_pair_records(const std::filesystem::path& dir) const;
  // The user tapped Trust on every phone waiting for it: each gets its pair record now (written
  // to `pair_dir` too, when given) and a "<udid> trusted" log line. From any thread.
  std::expected<void, std::string> grant_pending_trust(const std::optional<std::filesystem::path>& pair_dir);
  // Replaces whatever file is at `path`.
  std::expected<void, std::string> listen(const std::filesystem::path& path);
  // Serves until stop(); returns after every connection has ended.
  void run();
  // From any thread.
  void stop() { stopper_.stop(); }

private:
  explicit Server(Log& log) : log_(log) {}
  void serve(Fd socket);

  Log& log_;
  Stopper stopper_;
  std::vector<std::unique_ptr<Phone>> phones_;
  Directory directory_;
  std::filesystem::path path_;
  Fd listener_;
  Connections connections_{stopper_, [this](Fd socket) { serve(std::move(socket)); }};
};

}  // namespace voxtrel::sim::ios
