// Every failure on the iPhone side as one value, and the one line of text the page shows for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace voxtrel::ios {

// A kind, optionally with a nested kind, optionally with a text: "DeviceNotFound",
// "Usbmuxd(ConnectionRefused)", "UnexpectedResponse(\"…\")",
// "InstallationProxy(OperationFailed(\"…\"))".
struct AccessError {
  std::string kind;
  std::optional<std::string> nested;  // a kind inside the kind
  std::optional<std::string> text;    // the innermost detail, written quoted
  bool operator==(const AccessError&) const = default;
};

AccessError error(std::string kind);
AccessError error(std::string kind, std::string text);
AccessError nested_error(std::string kind, std::string nested, std::optional<std::string> text = std::nullopt);
AccessError unexpected_response(std::string text);

// The error text: the kind, then the detail in parentheses; texts in double quotes with
// backslash escapes.
std::string err(const AccessError& e);

// A text as it appears inside an error: quoted, with \" \\ and control characters escaped.
std::string quote_text(std::string_view text);

// A time limit as error texts write it: "30 s", or "250 ms" when not whole seconds.
std::string duration_text(std::chrono::milliseconds limit);

// The parts of a reply that carries "Error", as the mapping reads them.
struct DeviceErrorReply {
  std::variant<std::monostate, std::string, std::int64_t> error{};  // monostate: another type
  std::optional<std::string> error_string{};
  std::optional<std::string> detailed_error{};
  std::optional<std::string> error_description{};
};

// The kind a phone's reported error becomes.
AccessError map_device_error(const DeviceErrorReply& reply);

}  // namespace voxtrel::ios
