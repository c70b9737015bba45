#include "ios/lockdown.hpp"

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

Access<void> start_tls(PhoneConnection& c, const PairRecord& record, TlsVersions versions,
                       std::chrono::milliseconds limit = PHONE_REPLY_LIMIT) {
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

// The ProductVersion, or the empty text when the phone does not tell it.
asio::awaitable<std::string> product_version(PhoneConnection& lockdown) {
  std::string key = "ProductVersion";  // named: GCC 12 would destroy a temporary here twice
  auto value = co_await get_value(lockdown, std::move(key));
  co_return value ? plist::text_of(value->get()).value_or("") : std::string();
}

}  // namespace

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

Access<PhoneConnection> lockdown_connect(Provider provider, std::chrono::milliseconds limit) {
  auto socket = co_await mux_connect(std::move(provider), LOCKDOWN_PORT, limit);
  if (!socket) co_return std::unexpected(socket.error());
  co_return PhoneConnection{nullptr, std::move(*socket)};
}

Access<plist::Node> get_value(PhoneConnection& lockdown, std::string key, std::chrono::milliseconds limit) {
  auto request = plist::new_dict();
  plist::set_string(request.get(), "Label", LOCKDOWN_LABEL);
  plist::set_string(request.get(), "Request", "GetValue");
  plist::set_string(request.get(), "Key", key);
  if (auto w = co_await send_message(lockdown, request.get()); !w) co_return std::unexpected(w.error());
  auto reply = co_await read_message(lockdown, limit);
  if (!reply) co_return std::unexpected(reply.error());
  co_return reply_value(reply->get());
}

Access<void> start_session(PhoneConnection& lockdown, const PairRecord& record, TlsVersions versions,
                           std::chrono::milliseconds limit) {
  auto request = plist::new_dict();
  plist::set_string(request.get(), "Label", LOCKDOWN_LABEL);
  plist::set_string(request.get(), "Request", "StartSession");
  plist::set_string(request.get(), "HostID", record.host_id);
  plist::set_string(request.get(), "SystemBUID", record.system_buid);
  if (auto w = co_await send_message(lockdown, request.get()); !w) co_return std::unexpected(w.error());
  auto reply = co_await read_message(lockdown, limit);
  if (!reply) co_return std::unexpected(reply.error());
  if (auto started = session_started(reply->get()); !started) co_return std::unexpected(started.error());
  co_return co_await start_tls(lockdown, record, versions, limit);
}

AccessError session_refused(AccessError failure) {
  // A phone that is only slow has not refused anything.
  if (failure.kind != "Socket" || failure.text.value_or("").starts_with("no answer within")) return failure;
  return error("Socket", "TLS handshake failed: the phone ended the session at its first message (" + failure.text.value_or("") + ")");
}

Access<ServicePort> start_service(PhoneConnection& lockdown, std::string name) {
  auto request = plist::new_dict();
  plist::set_string(request.get(), "Request", "StartService");
  plist::set_string(request.get(), "Service", name);
  if (auto w = co_await send_message(lockdown, request.get()); !w) co_return std::unexpected(w.error());
  auto reply = co_await read_message(lockdown);
  if (!reply) co_return std::unexpected(reply.error());
  co_return service_port(reply->get());
}

Access<PhoneConnection> connect_service(Provider provider, std::string name) {
  auto lockdown = co_await lockdown_connect(provider);
  if (!lockdown) co_return std::unexpected(lockdown.error());
  // Asked of every phone, so that only an old one is offered the old protocol.
  const TlsVersions versions = tls_versions_for(co_await product_version(*lockdown));
  if (lockdown->poisoned) co_return std::unexpected(*lockdown->poisoned);
  auto data = co_await read_pair_record_data(provider);
  if (!data) co_return std::unexpected(data.error());
  auto record = parse_pair_record(*data);
  if (!record) co_return std::unexpected(record.error());
  if (auto s = co_await start_session(*lockdown, *record, versions); !s) co_return std::unexpected(s.error());
  auto service = co_await start_service(*lockdown, std::move(name));
  if (!service) co_return std::unexpected(session_refused(service.error()));
  auto socket = co_await mux_connect(provider, service->port);
  if (!socket) co_return std::unexpected(socket.error());
  PhoneConnection connection{nullptr, std::move(*socket)};
  if (service->tls) {
    auto again = co_await read_pair_record_data(provider);
    if (!again) co_return std::unexpected(again.error());
    auto fresh = parse_pair_record(*again);
    if (!fresh) co_return std::unexpected(fresh.error());
    if (auto t = co_await start_tls(connection, *fresh, versions); !t) co_return std::unexpected(t.error());
  }
  co_return std::move(connection);  // the lockdown connection closes here, without a goodbye
}

}  // namespace voxtrel::ios
