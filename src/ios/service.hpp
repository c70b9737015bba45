// A connection to one of the phone's services: framed property-list messages over a phone
// port, in clear or inside TLS made from the pair record. Lockdown and every service client
// (installation, home screen) talk through it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include <asio/ssl.hpp>

#include "ios/lockdown_protocol.hpp"
#include "ios/mux.hpp"
#include "ios/pair_record.hpp"
#include "ios/plist.hpp"
#include "ios/trust.hpp"

namespace voxtrel::ios {

// A phone answers a request well within this; a slow Browse page or uninstall step still does.
inline constexpr std::chrono::milliseconds PHONE_REPLY_LIMIT{30000};

struct PhoneConnection {
  std::unique_ptr<asio::ssl::context> tls;  // kept alive with the stream that uses it
  std::variant<UnixSocket, asio::ssl::stream<UnixSocket>> stream;
  // The failure that left the stream out of step with the phone: a read that ran out of time
  // (its reply may still come, and would be taken for the answer to the next request), a
  // message cut short, a write that stopped part-way. Once set, every later send and read on
  // this connection fails with it at once; only a new connection talks to the phone again.
  std::optional<AccessError> poisoned{};
};

Access<void> send_message(PhoneConnection& connection, plist_t dict);
// The reply dictionary, after the device error mapping.
Access<plist::Node> read_message(PhoneConnection& connection, std::chrono::milliseconds limit = PHONE_REPLY_LIMIT);

// TLS as the client with the pair record's host certificate and key; the phone's certificate is
// checked after the handshake.
std::expected<std::unique_ptr<asio::ssl::context>, AccessError> tls_context(const PairRecord& record,
                                                                           TlsVersions versions = {});

// Starts TLS on the connection, offering `versions`, and checks that the phone presents the
// record's DeviceCertificate before anything is sent.
Access<void> start_tls(PhoneConnection& connection, const PairRecord& record, TlsVersions versions,
                       std::chrono::milliseconds limit = PHONE_REPLY_LIMIT);

}  // namespace voxtrel::ios
