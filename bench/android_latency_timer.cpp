// voxtrel-android-latency-timer: times an Android phone's listing against the phone's own
// critical path, in one process, for bench/android_latency.bench.mjs.
//
//   voxtrel-android-latency-timer UDID ROUNDS
//
// Each round prints one line of milliseconds:
//   list=L open=O pm=P dumpsys=D stat=S apps=N
// L is a whole list_apps (opening the phone included); O is opening the phone alone (on USB the
// connection and its handshake); P, D and S are the listing's three commands each run alone on
// a phone already open: the package list, the disk statistics and the file sizes the statistics
// leave out. Errors go to standard error with exit status 1.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/packages.hpp"

using namespace voxtrel;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int fail(const std::string& text) {
  std::fprintf(stderr, "voxtrel-android-latency-timer: %s\n", text.c_str());
  return 1;
}

// The command's time alone, or the error.
voxtrel::Result<double> time_alone(android::AdbPhone& phone, const std::string& command,
                                   std::string* output = nullptr) {
  const auto start = Clock::now();
  auto printed = android::shell(phone, command);
  const double ms = ms_since(start);
  if (!printed) return std::unexpected(command + ": " + printed.error());
  if (output) *output = std::move(*printed);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: voxtrel-android-latency-timer UDID ROUNDS");
  const std::string udid = argv[1];
  const int rounds = std::atoi(argv[2]);
  if (rounds < 1) return fail("ROUNDS must be at least 1");

  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    auto apps = android::list_apps(android::DEFAULT_SERVER, udid);
    const double list = ms_since(start);
    if (!apps) return fail("list_apps: " + apps.error());

    const auto opening = Clock::now();
    auto phone = android::open(udid);
    const double open = ms_since(opening);
    if (!phone) return fail("open: " + phone.error());
    // The route's own first question (the server's features) is asked before the timing.
    if (auto warm = android::shell(*phone, "true"); !warm) return fail("true: " + warm.error());

    std::string package_list, diskstats;
    auto pm = time_alone(*phone, android::package_list_command(android::OWNER_USER), &package_list);
    if (!pm) return fail(pm.error());
    auto ds = time_alone(*phone, std::string(android::DISK_STATS_COMMAND), &diskstats);
    if (!ds) return fail(ds.error());

    // The file sizes the listing asks for: the packages the statistics leave out.
    const auto commands = android::missing_size_commands(
        android::parse_packages(package_list), android::sizes::table(diskstats), android::max_command_bytes(*phone));
    double stat = 0;
    for (const auto& command : commands) {
      auto one = time_alone(*phone, command);
      if (!one) return fail(one.error());
      stat += *one;
    }
    std::printf("list=%.3f open=%.3f pm=%.3f dumpsys=%.3f stat=%.3f apps=%zu\n", list, open, *pm, *ds, stat,
                apps->size());
    std::fflush(stdout);
  }
  return 0;
}
