// An authenticated ADB connection over a transport: the handshake with the program's key, and
// shell commands as streams. Used by the direct USB route; free of USB itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "android/usb/key.hpp"
#include "android/usb/message.hpp"
#include "android/usb/transport.hpp"

namespace voxtrel::android {

// How long each step may take. The phone's answer to the public key is awaited 10 s: long
// enough to tap Allow when the dialog is already showing.
struct AdbLimits {
  std::chrono::milliseconds write{2000};         // every message we send
  std::chrono::milliseconds piece{10000};        // between pieces of one message
  std::chrono::milliseconds answer{10000};       // the phone's answers during the handshake
  std::chrono::milliseconds public_key{10000};   // the answer to our public key
  // A shell command may run long without printing; a phone silent for this long is taken as
  // gone rather than waited for forever.
  std::chrono::milliseconds quiet{60000};
};

struct AdbConnection {
  std::unique_ptr<AdbTransport> transport;
  AdbLimits limits;
  std::size_t max_payload = MAX_PAYLOAD;  // the most we send in one message, from the phone's CNXN
  std::uint32_t next_stream = 1;
};

phones::Result<void> write_message(AdbTransport& transport, const Message& message, std::chrono::milliseconds limit);

// Reads one whole message: its first bytes within `first`, every further piece within `piece`,
// then the header and payload checks.
phones::Result<Message> read_message(AdbTransport& transport, std::chrono::milliseconds first,
                                     std::chrono::milliseconds piece);

// The banner we send: "host::" and the client label.
std::string host_banner();

// CNXN, then AUTH with the key's signature and, when the phone does not know the key, the
// public key itself.
phones::Result<AdbConnection> adb_handshake(std::unique_ptr<AdbTransport> transport, const Key& key,
                                            AdbLimits limits = {});

// Everything the command printed: "shell:" + command as one stream.
phones::Result<std::string> adb_shell(AdbConnection& connection, std::string_view command);

// The longest command line one shell stream can carry.
std::size_t adb_max_command_bytes(const AdbConnection& connection);

}  // namespace voxtrel::android
