#include "android/removal.hpp"

#include <array>
#include <utility>

#include "android/text.hpp"

namespace voxtrel::android {

namespace {

// The refusals a person can do something about, from the codes PackageManager.deleteStatusToString
// prints, with what to do first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PLAIN{{
    {"DELETE_FAILED_DEVICE_POLICY_MANAGER",
     "This app is a device administrator: turn that off in the phone's Settings (search for \"device admin\"), then try "
     "again"},
    {"DELETE_FAILED_USER_RESTRICTED",
     "The phone does not let apps be removed for this user: parental or company controls forbid it"},
    {"DELETE_FAILED_OWNER_BLOCKED", "The phone's owner or its administrator has blocked removing this app"},
    {"DELETE_FAILED_INTERNAL_ERROR", "The phone could not remove the app: restart the phone, then try again"},
}};

}  // namespace

RemovalAnswer read_removal(std::string_view output) {
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (line == "Success") return {RemovalAnswer::Outcome::removed, ""};
  }
  for (std::string_view line : text::lines(output)) {
    line = text::trim(line);
    if (!line.starts_with("Failure")) continue;
    for (const auto& [code, words] : PLAIN)
      if (line.find(code) != std::string_view::npos) return {RemovalAnswer::Outcome::refused, std::string(words) + " (" + std::string(line) + ")"};
    return {RemovalAnswer::Outcome::refused, std::string(line)};
  }
  return {RemovalAnswer::Outcome::unclear, std::string(text::trim(output))};
}

std::string removal_command(int user, std::string_view package) {
  return "pm uninstall --user " + std::to_string(user) + " " + std::string(package);
}

}  // namespace voxtrel::android
