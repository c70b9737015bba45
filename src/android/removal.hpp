// What `pm uninstall` answered, without the phone: done, refused (in words a person can act on,
// the phone's code kept), or unclear, when only the package list can tell.
#pragma once

#include <string>
#include <string_view>

namespace voxtrel::android {

struct RemovalAnswer {
  enum class Outcome { removed, refused, unclear };
  Outcome outcome = Outcome::unclear;
  std::string text;  // why it was refused; the output itself when unclear
  bool operator==(const RemovalAnswer&) const = default;
};

// A line "Success" is the package manager's word that the app is gone, whatever came before it
// (old phones print linker warnings first); a line "Failure [CODE]" its refusal.
RemovalAnswer read_removal(std::string_view output);

// The command that removes the package for that user only, leaving its copies in other profiles.
std::string removal_command(int user, std::string_view package);

}  // namespace voxtrel::android
