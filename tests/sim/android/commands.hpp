// The phone's shell: runs a command line against the phone's state and prints what a phone of
// the state's API level prints.
#pragma once
#include "sim/android/output.hpp"
#include "sim/android/phone_state.hpp"
#include "sim/android/shell_words.hpp"

#include <mutex>
#include <string_view>

namespace voxtrel::sim::android {

// With `state_lock`, the state is touched only while holding it, and the real programs of a
// pipeline run without it, so one slow read leaves the phone's other streams alone.
Output run_command_line(PhoneState& state, std::string_view line, std::mutex* state_lock = nullptr);

// The parts, one file each.
void run_pm(PhoneState& state, const Words& words, Output& output);               // words after "pm"
void run_package_command(PhoneState& state, const Words& words, Output& output);  // after "cmd package"
void run_am(const PhoneState& state, const Words& words, Output& output);           // words after "am"
void run_dumpsys(const PhoneState& state, const Words& words, Output& output);
void run_usagestats(const PhoneState& state, const Words& words, Output& output);  // "dumpsys usagestats ..."
void run_package_checkin(const PhoneState& state, Output& output);               // "dumpsys package --checkin"
void run_stat(const PhoneState& state, const Words& words, Output& output);
void run_toolbox_ls(const PhoneState& state, const Words& words, Output& output);  // Android 5's ls -l
std::string diskstats_report(const PhoneState& state);
void run_dumpsys_package(const PhoneState& state, const std::string& name, Output& output);
// install-write's bytes, read from its input, into a session; what the command prints.
std::string session_write(PhoneState& state, int session, const std::string& name, std::string bytes);

}  // namespace voxtrel::sim::android
