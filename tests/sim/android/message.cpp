#include "sim/android/message.hpp"

#include "base/little_endian.hpp"

namespace voxtrel::sim::android {

namespace {

std::uint32_t get_u32(std::string_view in, std::size_t at) { return u32(bytes_of(in), at); }

}  // namespace

std::uint32_t payload_sum(std::string_view data) {
  std::uint32_t sum = 0;
  for (unsigned char c : data) sum += c;
  return sum;
}

std::string encode(const Message& message, bool with_checksum) {
  std::string out;
  out.reserve(header_size + message.data.size());
  put_u32(out, message.command);
  put_u32(out, message.arg0);
  put_u32(out, message.arg1);
  put_u32(out, static_cast<std::uint32_t>(message.data.size()));
  put_u32(out, with_checksum ? payload_sum(message.data) : 0);
  put_u32(out, message.command ^ 0xffffffffu);
  out += message.data;
  return out;
}

std::optional<Message> Decoder::next() {
  if (!error_.empty()) return std::nullopt;
  std::string_view pending = std::string_view(buffer_).substr(offset_);
  if (pending.size() < header_size) {
    // Keep the buffer from creeping: drop what has been consumed once nothing complete is left.
    buffer_.erase(0, offset_);
    offset_ = 0;
    return std::nullopt;
  }
  Message message;
  message.command = get_u32(pending, 0);
  message.arg0 = get_u32(pending, 4);
  message.arg1 = get_u32(pending, 8);
  const std::uint32_t length = get_u32(pending, 12);
  message.data_check = get_u32(pending, 16);
  if (get_u32(pending, 20) != (message.command ^ 0xffffffffu)) {
    error_ = "bad magic";
    return std::nullopt;
  }
  if (length > max_payload_) {
    error_ = "payload of " + std::to_string(length) + " bytes is over the limit of " + std::to_string(max_payload_);
    return std::nullopt;
  }
  if (pending.size() < header_size + length) {
    buffer_.erase(0, offset_);
    offset_ = 0;
    return std::nullopt;
  }
  message.data.assign(pending.substr(header_size, length));
  offset_ += header_size + length;
  return message;
}

}  // namespace voxtrel::sim::android
