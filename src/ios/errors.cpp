#include "ios/errors.hpp"

#include <cstdio>

namespace voxtrel::ios {

AccessError error(std::string kind) { return {std::move(kind), std::nullopt, std::nullopt}; }

AccessError error(std::string kind, std::string text) { return {std::move(kind), std::nullopt, std::move(text)}; }

AccessError nested_error(std::string kind, std::string nested, std::optional<std::string> text) {
  return {std::move(kind), std::move(nested), std::move(text)};
}

AccessError unexpected_response(std::string text) { return error("UnexpectedResponse", std::move(text)); }

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string err(const AccessError& e) {
  std::string detail;
  if (e.nested) {
    detail = *e.nested;
    if (e.text) detail += "(" + quote_text(*e.text) + ")";
  } else if (e.text) {
    detail = quote_text(*e.text);
  }
  return detail.empty() ? e.kind : e.kind + "(" + detail + ")";
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

AccessError map_device_error(const DeviceErrorReply& reply) {
  std::string name;
  if (const auto* text = std::get_if<std::string>(&reply.error)) name = *text;
  else if (const auto* number = std::get_if<std::int64_t>(&reply.error))
    name = reply.error_string ? *reply.error_string : std::to_string(*number);
  else return unexpected_response("error value is not a string or integer");

  if (name.find("NSDebugDescription=Canceled by user.") != std::string::npos) return error("CanceledByUser");
  if (name.find("Developer mode is not enabled.") != std::string::npos) return error("DeveloperModeNotEnabled");
  for (const char* plain : {"DeviceLocked", "GetProhibited", "InvalidHostID", "PasswordProtected"})
    if (name == plain) return error(plain);
  if (name == "InternalError") {
    std::string detail = reply.detailed_error.value_or("No context");
    if (detail.find("There is no matching entry in the device map for") != std::string::npos) return error("ImageNotMounted");
    return error("InternalError", std::move(detail));
  }
  for (const char* plain : {"SessionInactive", "MalformedCommand", "UnsupportedWatchKey"})
    if (name == plain) return error(plain);
  if (name == "ApplicationVerificationFailed")
    return error("ApplicationVerificationFailed", reply.error_description.value_or("No context"));
  if (reply.error_description) name += " (" + *reply.error_description + ")";
  return error("UnknownErrorType", std::move(name));
}

}  // namespace voxtrel::ios
