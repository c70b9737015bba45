#include "ios/lockdown.hpp"

namespace voxtrel::ios {

namespace {

// The ProductVersion, or the empty text when the phone does not tell it.
asio::awaitable<std::string> product_version(PhoneConnection& lockdown) {
  std::string key = "ProductVersion";  // named: GCC 12 would destroy a temporary here twice
  auto value = co_await get_value(lockdown, std::move(key));
  co_return value ? plist::text_of(value->get()).value_or("") : std::string();
}

}  // namespace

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
