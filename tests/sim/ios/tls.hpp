// The phone's TLS server for lockdown sessions and services: the device certificate, and a
// client certificate that must chain to the pair record's root (the tools present the root itself).
#pragma once
#include "sim/ios/openssl.hpp"
#include "sim/ios/pki.hpp"

#include <expected>
#include <string>

namespace voxtrel::sim::ios {

std::expected<SslCtxPtr, std::string> make_device_context(const Credentials& credentials);

}  // namespace voxtrel::sim::ios
