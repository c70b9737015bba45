// ADB over TLS: when a phone answers the banner with STLS, the rest of the connection runs
// inside TLS 1.3, and the program's key, in a certificate of its own, is what the phone checks.
#pragma once

#include <chrono>
#include <memory>

#include "android/usb/key.hpp"
#include "android/usb/transport.hpp"

namespace voxtrel::android {

// Runs the TLS handshake over `inner` as the client and gives a transport that carries
// plaintext through it. Each step of the handshake waits at most `limit`.
Result<std::unique_ptr<AdbTransport>> start_tls(std::unique_ptr<AdbTransport> inner, const Key& key,
                                                std::chrono::milliseconds limit);

}  // namespace voxtrel::android
