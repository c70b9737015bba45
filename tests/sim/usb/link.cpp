#include "sim/usb/link.hpp"

#include "sim/android/message.hpp"

#include <algorithm>

namespace voxtrel::sim::usb {

namespace {

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

bool is_connect_header(std::string_view bytes) {
  return bytes.size() >= android::header_size && le32(bytes, 0) == android::command::cnxn &&
         le32(bytes, 20) == (android::command::cnxn ^ 0xffffffffu);
}

}  // namespace

void Link::start_session() {
  // A new CNXN is a new connection, as after a replug: whatever the old one left unread is gone.
  session_ = std::make_unique<android::Session>(device_);
  carry_.clear();
  parts_.clear();
  part_offset_ = 0;
  unread_ = 0;
  rate_.emplace(device_.config().link_rate);
  device_.event("connection");
}

void Link::write(std::string_view bytes, Clock::time_point now) {
  // A broken stream finds its feet again at a transfer that starts with a CNXN.
  if ((!session_ || session_->closed()) && is_connect_header(bytes)) {
    header_.clear();
    payload_left_ = 0;
  }
  while (!bytes.empty()) {
    if (payload_left_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size()));
      if (session_) session_->receive(bytes.substr(0, n), now);
      payload_left_ -= n;
      bytes.remove_prefix(n);
      continue;
    }
    const std::size_t n = std::min(android::header_size - header_.size(), bytes.size());
    header_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (header_.size() < android::header_size) break;
    if (le32(header_, 0) == android::command::cnxn) start_session();
    if (session_) session_->receive(header_, now);
    payload_left_ = le32(header_, 12);
    header_.clear();
  }
  collect();
}

void Link::tick(Clock::time_point now) {
  if (!session_) return;
  session_->tick(now);
  collect();
}

void Link::collect() {
  if (!session_) return;
  carry_ += session_->take_output();
  // The phone's output is whole messages; a header is cut off its payload here. Bytes that are
  // no header (the scenario's garbage) go out as they are, as one transfer.
  while (carry_.size() >= android::header_size) {
    const bool header = le32(carry_, 20) == (le32(carry_, 0) ^ 0xffffffffu);
    const std::size_t payload = header ? le32(carry_, 12) : 0;
    if (carry_.size() < android::header_size + payload) break;
    parts_.push_back(carry_.substr(0, android::header_size));
    if (payload) parts_.push_back(carry_.substr(android::header_size, payload));
    unread_ += android::header_size + payload;
    carry_.erase(0, android::header_size + payload);
  }
}

std::optional<std::string> Link::read(std::size_t capacity) {
  if (parts_.empty() || capacity == 0) return std::nullopt;
  const std::string& part = parts_.front();
  std::size_t n = std::min(capacity, part.size() - part_offset_);
  if (rate_) {
    // The cable carries no more than its rate; the host's read waits for the rest.
    const std::size_t may = rate_->allowed();
    if (may == 0) return std::nullopt;
    n = std::min(n, may);
    rate_->used(n);
  }
  std::string out = part.substr(part_offset_, n);
  part_offset_ += n;
  unread_ -= n;
  if (part_offset_ == part.size()) {
    parts_.pop_front();
    part_offset_ = 0;
  }
  return out;
}

void Link::reset() {
  session_.reset();
  header_.clear();
  payload_left_ = 0;
  carry_.clear();
  parts_.clear();
  part_offset_ = 0;
  unread_ = 0;
}

}  // namespace voxtrel::sim::usb
