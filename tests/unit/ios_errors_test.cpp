#include <gtest/gtest.h>

#include "ios/errors.hpp"

namespace voxtrel::ios {
namespace {

TEST(IosErrors, RendersKindsDetailsAndNestedKinds) {
  const std::pair<AccessError, const char*> cases[] = {
      {error("DeviceNotFound"), "DeviceNotFound"},
      {nested_error("Usbmuxd", "ConnectionRefused"), "Usbmuxd(ConnectionRefused)"},
      {unexpected_response("missing PairRecordData in pair record response"),
       "UnexpectedResponse(\"missing PairRecordData in pair record response\")"},
      {nested_error("InstallationProxy", "OperationFailed", "Could not \"remove\"\\ it"),
       "InstallationProxy(OperationFailed(\"Could not \\\"remove\\\"\\\\ it\"))"},
      {error("UnknownErrorType", "Odd\nline\ttab\x01\x7f"), "UnknownErrorType(\"Odd\\nline\\ttab\\u{1}\\u{7f}\")"},
      {error("InternalError", "caf\u00e9"), "InternalError(\"caf\u00e9\")"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(err(e), text);
}

TEST(IosErrors, MapsWhatThePhoneReportsInOrder) {
  using R = DeviceErrorReply;
  const std::pair<R, const char*> cases[] = {
      {R{std::string("InvalidHostID")}, "InvalidHostID"},
      {R{std::string("DeviceLocked")}, "DeviceLocked"},
      {R{std::string("GetProhibited")}, "GetProhibited"},
      {R{std::string("SessionInactive")}, "SessionInactive"},
      {R{std::string("MalformedCommand")}, "MalformedCommand"},
      {R{std::string("UnsupportedWatchKey")}, "UnsupportedWatchKey"},
      {R{std::string("x NSDebugDescription=Canceled by user. y")}, "CanceledByUser"},
      {R{std::string("Developer mode is not enabled.")}, "DeveloperModeNotEnabled"},
      {R{std::string("InternalError")}, "InternalError(\"No context\")"},
      {R{std::string("InternalError"), {}, std::string("busy")}, "InternalError(\"busy\")"},
      {R{std::string("InternalError"), {}, std::string("There is no matching entry in the device map for x")}, "ImageNotMounted"},
      {R{std::string("ApplicationVerificationFailed")}, "ApplicationVerificationFailed(\"No context\")"},
      {R{std::string("ApplicationVerificationFailed"), {}, {}, std::string("bad sig")}, "ApplicationVerificationFailed(\"bad sig\")"},
      {R{std::string("NoSuchThing")}, "UnknownErrorType(\"NoSuchThing\")"},
      {R{std::string("NoSuchThing"), {}, {}, std::string("it broke")}, "UnknownErrorType(\"NoSuchThing (it broke)\")"},
      {R{std::int64_t{-402653103}, std::string("DeviceLocked")}, "DeviceLocked"},
      {R{std::int64_t{-5}}, "UnknownErrorType(\"-5\")"},
      {R{std::monostate{}}, "UnexpectedResponse(\"error value is not a string or integer\")"},
      // Exact names only: a longer one is unknown.
      {R{std::string("DeviceLockedNow")}, "UnknownErrorType(\"DeviceLockedNow\")"},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(err(map_device_error(reply)), text) << text;
}

}  // namespace
}  // namespace voxtrel::ios
