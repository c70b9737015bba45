#include "sim/android/session.hpp"

#include "sim/android/services.hpp"

#include <algorithm>

namespace voxtrel::sim::android {

namespace {

constexpr std::uint32_t auth_token = 1, auth_signature = 2, auth_public_key = 3;
constexpr std::uint32_t device_version = version_skip_checksum;
// A host that opens more streams than this at once gets the rest refused.
constexpr std::size_t max_streams = 256;
// The smallest payload limit a host may announce and still get its replies.
constexpr std::uint32_t min_host_payload = 256;

}  // namespace

Session::Session(Device& device)
    : device_(device), decoder_(device.config().max_payload), max_payload_(device.config().max_payload) {}

void Session::receive(std::string_view bytes, Clock::time_point now) {
  if (closed()) return;
  if (!tls_) return handle_bytes(bytes, now);
  std::string plain;
  if (auto r = tls_->receive(bytes, plain); !r) return close(r.error());
  if (state_ == State::tls_handshake && tls_->established()) on_tls_established();
  if (!plain.empty()) handle_bytes(plain, now);
}

std::string Session::take_output() {
  if (tls_ && tls_->established() && !output_.empty()) {
    if (auto r = tls_->send(output_); !r) close(r.error());
    output_.clear();
  }
  if (tls_) cipher_out_ += tls_->take_cipher();
  else cipher_out_ += std::exchange(output_, {});
  return std::exchange(cipher_out_, {});
}

void Session::on_tls_established() {
  auto key = tls_->peer_key();
  const AuthMode auth = device_.config().auth;
  bool allowed = auth == AuthMode::off || (key && device_.key_allowed(*key));
  if (!allowed && key && auth == AuthMode::accept) {
    device_.allow_key(*key);
    device_.event("public-key-accepted");
    allowed = true;
  }
  if (!allowed) {
    // An unknown host gets nothing more, as when the user never taps Allow.
    device_.event("tls-key-refused");
    state_ = State::mute;
    return;
  }
  device_.event("tls-established");
  send_connect();
}

void Session::handle_bytes(std::string_view bytes, Clock::time_point now) {
  decoder_.feed(bytes);
  while (auto message = decoder_.next()) {
    handle(*message, now);
    if (closed()) return;
  }
  if (!decoder_.error().empty()) close(decoder_.error());
}

std::optional<Session::Clock::time_point> Session::wakeup() const {
  std::optional<Clock::time_point> at = connect_at_;
  for (const auto& [_, stream] : streams_)
    if (stream.held_until && (!at || *stream.held_until < *at)) at = stream.held_until;
  return at;
}

void Session::tick(Clock::time_point now) {
  if (connect_at_ && now >= *connect_at_ && state_ == State::accepting) {
    connect_at_.reset();
    send_connect();
  }
  std::vector<std::uint32_t> due;
  for (auto& [local, stream] : streams_)
    if (stream.held_until && now >= *stream.held_until) {
      stream.held_until.reset();
      due.push_back(local);
    }
  for (std::uint32_t local : due)
    if (!closed() && streams_.contains(local)) pump(local);
}

void Session::handle(const Message& message, Clock::time_point now) {
  const std::uint32_t version = message.command == command::cnxn ? message.arg0 : host_version_;
  if (version < version_skip_checksum && message.data_check != payload_sum(message.data)) {
    close("payload checksum mismatch");
    return;
  }
  if (state_ == State::mute) return;
  switch (message.command) {
    case command::cnxn: on_connect(message); break;
    case command::auth: on_auth(message, now); break;
    case command::open: on_open(message, now); break;
    case command::okay: on_okay(message); break;
    case command::wrte: on_write(message); break;
    case command::clse:
      if (state_ == State::online) streams_.erase(message.arg1);
      break;
    case command::stls:
      if (state_ == State::awaiting_tls) {
        auto tls = TlsServer::create();
        if (!tls) return close(tls.error());
        cipher_out_ += std::exchange(output_, {});  // what was said before stays in the clear
        tls_ = std::move(*tls);
        state_ = State::tls_handshake;
      }
      break;
    default: break;  // like the phone: unknown commands are dropped
  }
}

void Session::on_connect(const Message& message) {
  if (message.arg1 < min_host_payload) {
    close("host payload limit too small");
    return;
  }
  // A new CNXN starts the connection over, as on the phone.
  streams_.clear();
  connect_at_.reset();
  host_version_ = message.arg0;
  max_payload_ = std::min<std::size_t>(device_.config().max_payload, message.arg1);
  if (device_.config().handshake == HandshakeMode::silent) {
    state_ = State::mute;
    return;
  }
  if (device_.config().handshake == HandshakeMode::okay) {
    send(command::okay, 0, 0);
    state_ = State::mute;
    return;
  }
  if (device_.config().tls) {
    // The host answers with STLS, then proves its key with its TLS certificate.
    send(command::stls, 0x01000000, 0);
    state_ = State::awaiting_tls;
    return;
  }
  if (device_.config().auth == AuthMode::off) {
    send_connect();
    return;
  }
  send_token();
  state_ = device_.config().auth == AuthMode::silent ? State::mute : State::awaiting_auth;
}

void Session::on_auth(const Message& message, Clock::time_point now) {
  if (state_ != State::awaiting_auth) return;
  if (message.arg0 == auth_signature) {
    if (device_.signature_allowed(token_, message.data)) {
      device_.event("signature-accepted");
      send_connect();
    } else {
      device_.event("signature-rejected");
      send_token();
    }
  } else if (message.arg0 == auth_public_key) {
    if (device_.config().auth == AuthMode::refuse) {
      // The user declined: the phone asks again with a new token.
      device_.event("public-key-refused");
      send_token();
      return;
    }
    if (device_.config().auth != AuthMode::accept) {
      // The user never taps Allow: the phone waits, saying nothing.
      device_.event("public-key-ignored");
      return;
    }
    auto key = parse_public_key(message.data);
    if (!key) {
      device_.event("public-key-malformed");
      return;
    }
    device_.allow_key(std::move(*key));
    device_.event("public-key-accepted");
    state_ = State::accepting;
    connect_at_ = now + device_.config().accept_delay;
    tick(now);
  }
}

void Session::on_open(const Message& message, Clock::time_point now) {
  if (state_ != State::online || message.arg0 == 0) return;
  device_.record_service(message.data);
  std::optional<ServiceReply> reply;
  if (streams_.size() < max_streams) reply = service_reply(device_.phone(), message.data, device_.has_feature("shell_v2"));
  if (reply && reply->printed) device_.record_reply(*reply->printed, message.data);
  if (!reply) {
    send(command::clse, 0, message.arg0);  // how the phone refuses a service
    return;
  }
  const Misbehaviour& how = reply->how;
  if (how.unplug && how.unplug->before) {
    device_.event(unplugged_reason);
    close(std::string(unplugged_reason));
    return;
  }
  const std::uint32_t local = next_local_++;
  if (next_local_ == 0) next_local_ = 1;
  send(command::okay, local, message.arg0);
  if (how.garbage) {
    // Where a reply should be: 24 bytes that make no ADB header (no known command, no magic).
    output_ += std::string(header_size, '\xEE');
    device_.event("garbage");
    return;
  }
  Stream stream;
  stream.remote = message.arg0;
  stream.data = std::move(reply->data);
  stream.live = std::move(reply->live);
  if (how.unplug) {
    stream.data.resize(std::min(stream.data.size(), how.unplug->after_bytes));
    stream.unplug_at_end = true;
  }
  if (how.latency.count() > 0) stream.held_until = now + how.latency;
  streams_[local] = std::move(stream);
  if (how.latency.count() == 0) pump(local);
}

void Session::on_okay(const Message& message) {
  if (state_ != State::online) return;
  const auto it = streams_.find(message.arg1);
  if (it == streams_.end() || it->second.remote != message.arg0) return;
  it->second.awaiting_okay = false;
  pump(message.arg1);
}

void Session::on_write(const Message& message) {
  if (state_ != State::online) return;
  // A live service reads it; the rest do not read their input. Either way it is acknowledged so
  // the host may go on sending.
  const auto it = streams_.find(message.arg1);
  if (it == streams_.end() || it->second.remote != message.arg0) return;
  send(command::okay, message.arg1, message.arg0);
  if (it->second.live) {
    it->second.live->feed(message.data);
    pump(message.arg1);
  }
}

void Session::pump(std::uint32_t local) {
  Stream& stream = streams_.at(local);
  if (stream.awaiting_okay || stream.held_until) return;
  if (stream.sent == stream.data.size() && stream.live) {
    stream.data = stream.live->take(max_payload_);
    stream.sent = 0;
  }
  if (stream.sent < stream.data.size()) {
    const std::size_t size = std::min(max_payload_, stream.data.size() - stream.sent);
    send(command::wrte, local, stream.remote, stream.data.substr(stream.sent, size));
    stream.sent += size;
    stream.awaiting_okay = true;
    return;
  }
  if (stream.live && !stream.live->finished()) return;  // it waits for the host's next write
  if (stream.unplug_at_end) {
    device_.event(unplugged_reason);
    close(std::string(unplugged_reason));
    return;
  }
  send(command::clse, local, stream.remote);
  streams_.erase(local);
}

void Session::send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string data) {
  std::string message = encode(Message{command, arg0, arg1, std::move(data)}, host_version_ < version_skip_checksum);
  recording_.add(message);
  output_ += message;
}

void Session::send_token() {
  token_ = random_token();
  send(command::auth, auth_token, 0, token_);
}

void Session::send_connect() {
  state_ = State::online;
  decoder_.set_max_payload(max_payload_);
  send(command::cnxn, std::min(host_version_, device_version), static_cast<std::uint32_t>(max_payload_), device_.banner());
}

void Session::close(std::string reason) {
  close_reason_ = std::move(reason);
  streams_.clear();
}

}  // namespace voxtrel::sim::android
