#include "ios/service.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

namespace voxtrel::ios {

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
using TlsStream = asio::ssl::stream<UnixSocket>;

AccessError tls_setup_error(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return error("TlsSetup", what + ": " + text);
}

// Marks the connection as out of step and gives the failure.
std::unexpected<AccessError> poison(PhoneConnection& c, AccessError failure) {
  c.poisoned = failure;
  return std::unexpected(std::move(failure));
}

Access<void> write_bytes(PhoneConnection& c, const std::string& bytes) {
  if (c.poisoned) co_return std::unexpected(*c.poisoned);
  // One buffer per write: a TLS stream writes only the first buffer of a sequence per record.
  auto [ec, n] = co_await std::visit(
      [&](auto& s) { return asio::async_write(s, asio::buffer(bytes), as_tuple); }, c.stream);
  if (ec) co_return poison(c, error("Socket", ec.message()));
  co_return std::expected<void, AccessError>{};
}

Access<void> read_bytes(PhoneConnection& c, std::span<char> into, std::chrono::milliseconds limit) {
  auto read = co_await std::visit([&](auto& s) { return read_exact(s, into, limit); }, c.stream);
  if (!read) co_return poison(c, read.error());
  co_return read;
}

}  // namespace

Access<void> start_tls(PhoneConnection& c, const PairRecord& record, TlsVersions versions,
                       std::chrono::milliseconds limit) {
  auto ctx = tls_context(record, versions);
  if (!ctx) co_return std::unexpected(ctx.error());
  UnixSocket raw = std::move(std::get<UnixSocket>(c.stream));
  c.tls = std::move(*ctx);
  auto& tls = c.stream.emplace<TlsStream>(std::move(raw), *c.tls);
  SSL_set_tlsext_host_name(tls.native_handle(), "Device");
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  auto outcome = co_await (tls.async_handshake(asio::ssl::stream_base::client, as_tuple) || timer.async_wait(as_tuple));
  if (outcome.index() == 1)
    co_return poison(c, error("Socket", "TLS handshake did not finish within " + duration_text(limit)));
  auto [ec] = std::get<0>(outcome);
  if (ec) co_return poison(c, error("Socket", "TLS handshake failed: " + ec.message()));
  // Nothing is sent to a phone that is not the one paired.
  if (auto paired = check_device_certificate(SSL_get0_peer_certificate(tls.native_handle()), record.device_certificate); !paired)
    co_return poison(c, paired.error());
  co_return std::expected<void, AccessError>{};
}

// Real records are signed with SHA-1, which OpenSSL refuses at its default level (level 0 also
// lets an old phone's TLS 1.0 through, offered only to such a phone).
std::expected<std::unique_ptr<asio::ssl::context>, AccessError> tls_context(const PairRecord& record, TlsVersions versions) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_security_level(native, 0);
  SSL_CTX_set_min_proto_version(native, versions.min);
  SSL_CTX_set_max_proto_version(native, versions.max);
  std::error_code ec;
  ctx->use_certificate_chain(asio::buffer(std::string_view(record.host_certificate)), ec);
  if (ec) return std::unexpected(tls_setup_error("host certificate"));
  ctx->use_private_key(asio::buffer(std::string_view(record.host_private_key)), asio::ssl::context::pem, ec);
  if (ec) return std::unexpected(error("PemParseFailed", ec.message()));
  // The phone's certificate is checked once the handshake is done, against the record's
  // DeviceCertificate (check_device_certificate): the certificates Linux pairing writes have no
  // names, so OpenSSL's chain check would call each one self-signed and refuse every phone.
  ctx->set_verify_mode(asio::ssl::verify_peer);
  ctx->set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
  return ctx;
}

Access<void> send_message(PhoneConnection& connection, plist_t dict) {
  // Named: a temporary inside the co_await would be destroyed twice by GCC 12.
  const std::string bytes = frame(plist::to_xml(dict));
  co_return co_await write_bytes(connection, bytes);
}

Access<plist::Node> read_message(PhoneConnection& connection, std::chrono::milliseconds limit) {
  if (connection.poisoned) co_return std::unexpected(*connection.poisoned);
  std::array<char, FRAME_HEADER_SIZE> head{};
  if (auto r = co_await read_bytes(connection, head, limit); !r) co_return std::unexpected(r.error());
  auto length = frame_length(head);
  // A body too long to read is left unread: the stream is out of step from here.
  if (!length) co_return poison(connection, length.error());
  std::string body(*length, '\0');
  if (auto r = co_await read_bytes(connection, body, limit); !r) co_return std::unexpected(r.error());
  co_return read_reply(body);
}

}  // namespace voxtrel::ios
