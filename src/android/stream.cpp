#include "android/stream.hpp"

#include <algorithm>
#include <cstring>

namespace voxtrel::android {

namespace {

class ServerStream final : public ServiceStream {
 public:
  ServerStream(TcpSocket socket, Millis write_limit, Millis quiet)
      : socket_(std::move(socket)), write_limit_(write_limit), quiet_(quiet),
        write_text_("the phone took nothing for " + duration_text(write_limit)), quiet_text_(quiet_timeout_text(quiet)) {}

  Result<void> write(std::string_view bytes) override { return write_all(socket_, bytes, write_limit_, write_text_); }
  Result<std::size_t> read(std::span<char> into) override { return read_some(socket_, into, quiet_, quiet_text_); }

 private:
  TcpSocket socket_;
  Millis write_limit_, quiet_;
  std::string write_text_, quiet_text_;
};

class UsbStream final : public ServiceStream {
 public:
  UsbStream(AdbConnection& connection, AdbStream stream, Millis quiet)
      : connection_(connection), stream_(std::move(stream)), quiet_(quiet) {}
  ~UsbStream() override { adb_stream_close(connection_, stream_); }

  Result<void> write(std::string_view bytes) override { return adb_stream_write(connection_, stream_, bytes); }
  Result<std::size_t> read(std::span<char> into) override {
    if (at_ == held_.size()) {
      auto more = adb_stream_read(connection_, stream_, quiet_);
      if (!more) return std::unexpected(more.error());
      held_ = std::move(*more);
      at_ = 0;
      if (held_.empty()) return 0;
    }
    const std::size_t n = std::min(into.size(), held_.size() - at_);
    std::memcpy(into.data(), held_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  AdbConnection& connection_;
  AdbStream stream_;
  Millis quiet_;
  std::string held_;
  std::size_t at_ = 0;
};

}  // namespace

Result<std::unique_ptr<ServiceStream>> open_service(AdbPhone& phone, std::string_view service, Millis quiet) {
  if (auto* on_server = std::get_if<ServerPhone>(&phone.route)) {
    auto socket = server_open_service(on_server->serial, service, phone.server);
    if (!socket) return std::unexpected(socket.error());
    return std::make_unique<ServerStream>(std::move(*socket), phone.server.reply_limit, quiet);
  }
  AdbConnection& adb = usb_adb(*std::get<UsbHandle>(phone.route));
  auto stream = adb_open_stream(adb, service);
  if (!stream) return std::unexpected(stream.error());
  return std::make_unique<UsbStream>(adb, std::move(*stream), quiet);
}

Result<void> read_exact(ServiceStream& stream, std::span<char> into, std::string_view closed_text) {
  while (!into.empty()) {
    auto n = stream.read(into);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(std::string(closed_text));
    into = into.subspan(*n);
  }
  return {};
}

Result<std::string> read_to_end(ServiceStream& stream, std::size_t cap) {
  std::string all;
  char buffer[4096];
  for (;;) {
    auto n = stream.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return all;
    if (all.size() + *n > cap) return std::unexpected(output_cap_text(cap));
    all.append(buffer, *n);
  }
}

Result<std::string> phone_features(AdbPhone& phone) {
  if (auto* on_server = std::get_if<ServerPhone>(&phone.route)) return server_features(on_server->serial, phone.server);
  return banner_features(usb_adb(*std::get<UsbHandle>(phone.route)).banner);
}

}  // namespace voxtrel::android
