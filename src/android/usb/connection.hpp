// An authenticated ADB connection over a transport: the handshake with the program's key, and
// shell commands as streams. Used by the direct USB route; free of USB itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "android/command_times.hpp"
#include "android/usb/key.hpp"
#include "android/usb/message.hpp"
#include "android/usb/transport.hpp"

namespace voxtrel::android {

// How long each step may take. The phone's answer to the public key is awaited 10 s: long
// enough to tap Allow when the dialog is already showing. A phone answers the rest of the
// handshake at once; one that does not is not waited for long, as the phone list waits for it.
struct AdbLimits {
  std::chrono::milliseconds write{2000};         // every message we send
  std::chrono::milliseconds piece{10000};        // between pieces of one message
  std::chrono::milliseconds answer{3000};        // the phone's answers during the handshake
  std::chrono::milliseconds public_key{10000};   // the answer to our public key
  // A listing's shell command may run long without printing; a phone silent for this long is
  // taken as gone rather than waited for forever.
  std::chrono::milliseconds quiet{60000};
  // The same for a command that may work for minutes without a word: removing a large app.
  std::chrono::milliseconds long_task_quiet{600000};
  // The whole of a quick question (the phone list's description of a phone): one phone that
  // does not answer must not hold up the list.
  std::chrono::milliseconds quick{3000};
  // The most output held at once for the commands of one request together.
  std::size_t output = MAX_SHELL_OUTPUT;
};

// At most this many shell streams of one request are open at once; the rest wait for a place.
inline constexpr std::size_t MAX_OPEN_STREAMS = 8;

struct AdbConnection {
  std::unique_ptr<AdbTransport> transport;
  AdbLimits limits;
  std::size_t max_payload = MAX_PAYLOAD;  // the most we send in one message, from the phone's CNXN
  std::uint32_t next_stream = 1;
  std::string banner;  // the phone's CNXN payload: "device::PROPS;features=A,B,..."
};

// The feature list of a CNXN banner ("" when it names none).
std::string banner_features(std::string_view banner);

// One service stream of the connection that carries bytes both ways (the file service, an
// install that reads its input), used alone on the connection while it is open.
struct AdbStream {
  std::uint32_t local = 0;
  std::uint32_t remote = 0;
  std::string unread;   // what the phone wrote that the reader has not taken yet
  bool closed = false;  // the phone closed it
};

// OPENs the service and waits for the phone's OKAY; a CLSE instead is the phone refusing it.
Result<AdbStream> adb_open_stream(AdbConnection& connection, std::string_view service);
// Sends all of `bytes` in messages the phone takes, each once the one before was acknowledged.
// What the phone writes meanwhile is kept for adb_stream_read.
Result<void> adb_stream_write(AdbConnection& connection, AdbStream& stream, std::string_view bytes);
// The next bytes the phone wrote (acknowledged), within `quiet`; "" once the phone closed it.
Result<std::string> adb_stream_read(AdbConnection& connection, AdbStream& stream, std::chrono::milliseconds quiet);
// Tells the phone the stream is over (nothing when it already closed it).
void adb_stream_close(AdbConnection& connection, AdbStream& stream);

Result<void> write_message(AdbTransport& transport, const Message& message, std::chrono::milliseconds limit);

// Reads one whole message: its first bytes within `first`, every further piece within `piece`,
// then the header and payload checks. When nothing arrives within `first`, the error is
// `silence_text`, or the transport's own time-out text when that is empty.
Result<Message> read_message(AdbTransport& transport, std::chrono::milliseconds first, std::chrono::milliseconds piece,
                             std::string_view silence_text = {});

// The banner we send: "host::" and the client label.
std::string host_banner();

struct HandshakeError {
  std::string text;
  // The phone holds our public key and is asking its user whether to allow this computer: it
  // did not answer the key within its time, or answered it with a new token (the user said no).
  bool awaiting_user = false;
};

// CNXN, then AUTH with the key's signature and, when the phone does not know the key, the
// public key itself.
std::expected<AdbConnection, HandshakeError> adb_handshake(std::unique_ptr<AdbTransport> transport, const Key& key,
                                                           AdbLimits limits = {});

// Everything the command printed: "shell:" + command (or "exec:" + command) as one stream. A silence longer than
// `times.quiet` ends it with quiet_timeout_text, and with `times.overall` set, so does the
// whole command running longer.
Result<std::string> adb_shell(AdbConnection& connection, std::string_view command, const CommandTimes& times);
// The same with the connection's limit for a listing's command.
Result<std::string> adb_shell(AdbConnection& connection, std::string_view command);

// One answer per command, in order, as adb_shell gives it: the commands run as streams side by
// side, at most MAX_OPEN_STREAMS at once, each within `times` from its opening. A stream that
// runs out of time is closed and the others go on; a failure of the connection itself ends
// every stream with its text. Their output together stays within the connection's output
// limit: the stream whose output would pass it fails.
std::vector<Result<std::string>> adb_shell_all(AdbConnection& connection, std::span<const std::string> commands,
                                               const CommandTimes& times, Service service = Service::shell);

// The longest command line one shell stream can carry.
std::size_t adb_max_command_bytes(const AdbConnection& connection);

}  // namespace voxtrel::android
