// The usage statistics, the install times of the package check-in lines and the phone's clock.
#include "android/text.hpp"
#include "android/usage.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the user whose part is read; the rest is the phone's output.
  const int user = data[0] % 12;
  const std::string output = text::decode_utf8_lossy(std::string(fuzz::bytes_of(data + 1, size - 1)));
  // Whatever the phone prints, every time read is a real one: above 0, before the year 5138.
  auto in_range = [](std::int64_t t) { return t > 0 && t < 100'000'000'000'000; };
  const UsageStats stats = parse_usage_stats(output, user);
  for (const auto& [name, t] : stats.last_used) FUZZ_CHECK(!name.empty() && in_range(t));
  if (stats.since) FUZZ_CHECK(in_range(*stats.since));
  for (const auto& [name, t] : parse_install_times(output, user)) FUZZ_CHECK(in_range(t));
  if (auto now = parse_phone_clock(output)) FUZZ_CHECK(*now > 0 && *now % 1000 == 0);
  return 0;
}
