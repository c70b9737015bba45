// The phone's ADB interface as bulk transfers see it: OUT transfers feed the phone's current
// connection, IN transfers take what it says, one message part per transfer as a phone sends
// them. Transport-free; the usbfs emulation drives it.
#pragma once
#include "sim/android/device.hpp"
#include "sim/android/session.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::sim::usb {

class Link {
public:
  using Clock = android::Session::Clock;
  // Past this much unread output the phone takes no more OUT transfers, as a phone whose
  // queue is full stops acknowledging: a host that never reads cannot make it grow.
  static constexpr std::size_t output_high_water = 4 * 1024 * 1024;

  explicit Link(android::Device& device) : device_(device) {}

  bool accepting() const { return unread_ < output_high_water; }
  // One bulk OUT transfer.
  void write(std::string_view bytes, Clock::time_point now = Clock::now());
  // One bulk IN transfer of at most `capacity` bytes: part of a single header or payload,
  // never both. Nothing when the phone has nothing to say.
  std::optional<std::string> read(std::size_t capacity);
  void tick(Clock::time_point now = Clock::now());
  // A reset, as replugging: the connection and everything unread are gone.
  void reset();
  // The scenario pulled the cable and the host has read all that got out before.
  bool unplugged() const { return session_ && session_->unplugged() && parts_.empty(); }

private:
  void start_session();
  void collect();

  android::Device& device_;
  std::unique_ptr<android::Session> session_;
  // OUT side: where the host's stream is, so that a CNXN is seen as a message start.
  std::string header_;
  std::uint64_t payload_left_ = 0;
  // IN side: the phone's output cut into message parts.
  std::string carry_;
  std::deque<std::string> parts_;
  std::size_t part_offset_ = 0;
  std::size_t unread_ = 0;
  std::optional<android::LinkRate> rate_;
};

}  // namespace voxtrel::sim::usb
