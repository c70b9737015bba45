// Talking to usbmuxd: the phones it sees, finding one by its UDID, and opening a byte stream to
// a port of a phone. Coroutines on the runtime's workers; every read has a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "ios/errors.hpp"
#include "ios/mux_protocol.hpp"

namespace voxtrel::ios {

inline const std::string MUX_ADDRESS = "/var/run/usbmuxd";
inline constexpr std::string_view LOCKDOWN_LABEL = "voxtrel";
// usbmuxd answers at once; a phone may take a while, but not this long, between replies.
inline constexpr std::chrono::milliseconds MUX_REPLY_LIMIT{10000};

// Everything needed to open connections to one phone; a plain value, no open connection.
struct Provider {
  std::string udid;
  std::uint32_t device_id = 0;
  std::string label{LOCKDOWN_LABEL};
  std::string mux_path = MUX_ADDRESS;
};

using UnixSocket = asio::local::stream_protocol::socket;

template <class T>
using Access = asio::awaitable<std::expected<T, AccessError>>;

Access<std::vector<MuxDevice>> mux_devices(std::string mux_path = MUX_ADDRESS,
                                          std::chrono::milliseconds limit = MUX_REPLY_LIMIT);

// The first entry with the UDID, whatever its connection.
Access<Provider> find_provider(std::string udid, std::string mux_path = MUX_ADDRESS);

// A connection that now carries the phone port's bytes.
Access<UnixSocket> mux_connect(Provider provider, std::uint16_t port, std::chrono::milliseconds limit = MUX_REPLY_LIMIT);

// The "PairRecordData" bytes of the phone.
Access<std::string> read_pair_record_data(Provider provider, std::chrono::milliseconds limit = MUX_REPLY_LIMIT);

// Reads exactly `into.size()` bytes within `limit`; a "Socket" error otherwise.
template <class Stream>
Access<void> read_exact(Stream& stream, std::span<char> into, std::chrono::milliseconds limit);

}  // namespace voxtrel::ios
