// The scripted phone: its state behind a lock, so every connection sees one phone (an app
// uninstalled over one connection is gone for the next).
#pragma once
#include "sim/android/files.hpp"
#include "sim/android/output.hpp"
#include "sim/android/phone_state.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace voxtrel::sim::android {

class Phone {
public:
  explicit Phone(PhoneState state) : state_(std::move(state)) {
    state_.known.insert(state_.known.end(), state_.packages.begin(), state_.packages.end());
  }

  Output run(std::string_view command_line);
  // How the scenario says this command line is answered; uses up an unplug that fits.
  Misbehaviour misbehaviour(std::string_view command_line);
  std::string prop(const std::string& name) const;
  // A package file, for the file service.
  std::optional<PhoneFile> file(std::string_view path) const;
  // install-write's input, whole: what the command prints.
  std::string session_write(int session, const std::string& name, std::string bytes);
  // The API level, fixed for the phone's life.
  int sdk() const { return state_.sdk; }

 private:
  mutable std::mutex mutex_;
  PhoneState state_;
};

}  // namespace voxtrel::sim::android
