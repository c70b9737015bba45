// Lockdown, the phone's front door: its values, the session made from the pair record, and the
// sequence that opens a named service on a connection of its own.
#pragma once

#include <string>

#include "ios/service.hpp"

namespace voxtrel::ios {

Access<PhoneConnection> lockdown_connect(Provider provider, std::chrono::milliseconds limit = MUX_REPLY_LIMIT);
// The "Value" node.
Access<plist::Node> get_value(PhoneConnection& lockdown, std::string key,
                              std::chrono::milliseconds limit = PHONE_REPLY_LIMIT);
// Starts TLS at once, offering `versions`, and checks that the phone presents the record's
// DeviceCertificate.
Access<void> start_session(PhoneConnection& lockdown, const PairRecord& record, TlsVersions versions = {},
                           std::chrono::milliseconds limit = PHONE_REPLY_LIMIT);

Access<ServicePort> start_service(PhoneConnection& lockdown, std::string name);

// The failure of the first message of a session just started. With TLS 1.3 a phone that refuses
// this computer's certificate says so only then, by ending the connection: a broken connection
// at that point is the handshake's failure, and is named so.
AccessError session_refused(AccessError failure);

// Lockdown, its ProductVersion, pair record, session, service, and TLS on the service when it
// asks for it.
Access<PhoneConnection> connect_service(Provider provider, std::string name);

}  // namespace voxtrel::ios
