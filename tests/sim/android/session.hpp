// The phone's end of one ADB connection, free of any transport: bytes from the host go in,
// bytes for the host come out. TCP is one transport around it; an in-process or USB one can
// drive the same phone.
#pragma once
#include "sim/android/device.hpp"
#include "sim/android/message.hpp"
#include "sim/android/services.hpp"
#include "sim/android/tls.hpp"
#include "sim/record.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace voxtrel::sim::android {

class Session {
public:
  using Clock = std::chrono::steady_clock;

  explicit Session(Device& device);

  void receive(std::string_view bytes, Clock::time_point now = Clock::now());
  // Lets delayed work happen (the delayed answer after a public key is accepted).
  void tick(Clock::time_point now = Clock::now());
  // When tick() next has something to do.
  std::optional<Clock::time_point> wakeup() const;

  std::string take_output();
  // Once true, the transport sends what output is left and drops the connection.
  bool closed() const { return !close_reason_.empty(); }
  const std::string& close_reason() const { return close_reason_; }
  bool online() const { return state_ == State::online; }
  // The scenario pulled the cable: for USB a vanished device, for TCP a dropped connection.
  bool unplugged() const { return close_reason_ == unplugged_reason; }
  static constexpr std::string_view unplugged_reason = "unplugged";

private:
  enum class State { awaiting_connect, awaiting_tls, tls_handshake, awaiting_auth, accepting, online, mute };

  struct Stream {
    std::uint32_t remote = 0;
    std::string data;
    std::size_t sent = 0;
    bool awaiting_okay = false;
    std::optional<Clock::time_point> held_until;  // a reply the scenario makes late
    bool unplug_at_end = false;                   // the cable goes once `data` is out
    std::shared_ptr<LiveService> live;            // a service that reads the host's writes
  };

  void handle(const Message& message, Clock::time_point now);
  void on_connect(const Message& message);
  void on_auth(const Message& message, Clock::time_point now);
  void on_open(const Message& message, Clock::time_point now);
  void on_okay(const Message& message);
  void on_write(const Message& message);
  void send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string data = {});
  void send_token();
  void send_connect();
  void pump(std::uint32_t local);
  void close(std::string reason);
  void handle_bytes(std::string_view bytes, Clock::time_point now);
  void on_tls_established();

  Device& device_;
  Decoder decoder_;
  State state_ = State::awaiting_connect;
  std::uint32_t host_version_ = 0;
  std::size_t max_payload_;  // what we send: the smaller of the two sides' limits
  std::string token_;
  std::optional<Clock::time_point> connect_at_;
  std::map<std::uint32_t, Stream> streams_;
  std::uint32_t next_local_ = 1;
  std::string output_;  // plaintext messages for the host
  std::unique_ptr<TlsServer> tls_;
  std::string cipher_out_;  // what goes to the host before or around TLS
  std::string close_reason_;
  Recording recording_{"adb"};
};

}  // namespace voxtrel::sim::android
