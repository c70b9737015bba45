#include "ios/mux.hpp"

#include <array>

#include <asio/connect.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "ios/plist.hpp"

namespace voxtrel::ios {

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

AccessError socket_error(const std::error_code& ec) { return error("Socket", ec.message()); }

Access<UnixSocket> open_mux(const std::string& path) {
  UnixSocket socket(co_await asio::this_coro::executor);
  asio::local::stream_protocol::endpoint endpoint(path);
  auto [ec] = co_await socket.async_connect(endpoint, as_tuple);
  if (ec) co_return std::unexpected(socket_error(ec));
  co_return std::move(socket);
}

Access<void> write_all(UnixSocket& socket, std::string bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), as_tuple);
  if (ec) co_return std::unexpected(socket_error(ec));
  co_return std::expected<void, AccessError>{};
}

// Sends one request and reads one reply: the payload as a dictionary.
Access<plist::Node> exchange(UnixSocket& socket, std::uint32_t tag, std::string xml,
                             std::chrono::milliseconds limit = MUX_REPLY_LIMIT) {
  if (auto w = co_await write_all(socket, mux_frame(tag, xml)); !w) co_return std::unexpected(w.error());
  std::array<char, MUX_HEADER_SIZE> header{};
  if (auto r = co_await read_exact(socket, std::span<char>(header), limit); !r)
    co_return std::unexpected(r.error());
  auto length = mux_payload_length(header);
  if (!length) co_return std::unexpected(length.error());
  std::string payload(*length, '\0');
  if (auto r = co_await read_exact(socket, std::span<char>(payload), limit); !r)
    co_return std::unexpected(r.error());
  co_return plist::parse_dict(payload);
}

}  // namespace

template <class Stream>
Access<void> read_exact(Stream& stream, std::span<char> into, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  auto outcome = co_await (asio::async_read(stream, asio::buffer(into.data(), into.size()), as_tuple) ||
                           timer.async_wait(as_tuple));
  if (outcome.index() == 1)
    co_return std::unexpected(error("Socket", "no answer within " + duration_text(limit)));
  auto [ec, n] = std::get<0>(outcome);
  if (ec) co_return std::unexpected(socket_error(ec));
  co_return std::expected<void, AccessError>{};
}

template Access<void> read_exact<UnixSocket>(UnixSocket&, std::span<char>, std::chrono::milliseconds);
template Access<void> read_exact<asio::ssl::stream<UnixSocket>>(asio::ssl::stream<UnixSocket>&, std::span<char>,
                                                                 std::chrono::milliseconds);

Access<std::vector<MuxDevice>> mux_devices(std::string mux_path, std::chrono::milliseconds limit) {
  auto socket = co_await open_mux(mux_path);
  if (!socket) co_return std::unexpected(socket.error());
  auto reply = co_await exchange(*socket, 0, list_devices_request(), limit);
  if (!reply) co_return std::unexpected(reply.error());
  co_return parse_device_list(reply->get());
}

Access<Provider> find_provider(std::string udid, std::string mux_path) {
  auto devices = co_await mux_devices(mux_path);
  if (!devices) co_return std::unexpected(devices.error());
  for (const auto& device : *devices)
    if (device.udid == udid) co_return Provider{udid, device.device_id, std::string(LOCKDOWN_LABEL), mux_path};
  co_return std::unexpected(error("DeviceNotFound"));
}

Access<UnixSocket> mux_connect(Provider provider, std::uint16_t port, std::chrono::milliseconds limit) {
  auto socket = co_await open_mux(provider.mux_path);
  if (!socket) co_return std::unexpected(socket.error());
  auto reply = co_await exchange(*socket, provider.device_id, connect_request(provider.device_id, port), limit);
  if (!reply) co_return std::unexpected(reply.error());
  if (auto ok = connect_result(reply->get()); !ok) co_return std::unexpected(ok.error());
  co_return std::move(*socket);
}

Access<std::string> read_pair_record_data(Provider provider, std::chrono::milliseconds limit) {
  auto socket = co_await open_mux(provider.mux_path);
  if (!socket) co_return std::unexpected(socket.error());
  auto reply = co_await exchange(*socket, provider.device_id, read_pair_record_request(provider.udid), limit);
  if (!reply) co_return std::unexpected(reply.error());
  co_return pair_record_data(reply->get());
}

}  // namespace voxtrel::ios
