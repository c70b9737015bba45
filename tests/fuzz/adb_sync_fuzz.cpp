// The phone's file service replies: a STAT or STA2 status, then a file's RECV stream. Whatever
// the bytes, the reading must not depend on how the stream was cut into reads, never passes on
// more than the size the phone gave, and every error is one line.
#include "android/sync.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

namespace {

struct Reading {
  std::string bytes;
  Result<void> outcome;
};

Reading read(std::string_view stream, std::uint64_t expected, std::size_t step) {
  Reading r;
  sync::RecvReader reader(expected, [&](std::string_view piece) -> Result<void> {
    r.bytes += piece;
    return {};
  });
  r.outcome = {};
  for (std::size_t at = 0; at < stream.size() && r.outcome; at += step) r.outcome = reader.feed(stream.substr(at, step));
  if (r.outcome) r.outcome = reader.finish();
  FUZZ_CHECK(r.bytes.size() <= expected);
  FUZZ_CHECK(reader.received() == r.bytes.size());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::bytes_of(data, size);
  if (bytes.size() < 3) return 0;
  const bool v2 = bytes[0] & 1;
  // The size the phone's status gave, small enough for the stream to reach it.
  const std::uint64_t expected = static_cast<unsigned char>(bytes[1]) | static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[2])) << 8;
  bytes.remove_prefix(3);

  const std::size_t status = v2 ? sync::STAT_V2_BYTES : sync::STAT_V1_BYTES;
  auto stat = sync::read_stat(bytes.substr(0, status), v2);
  if (!stat) FUZZ_CHECK_TEXT(stat.error().find('\n') == std::string::npos, stat.error());
  if (stat) FUZZ_CHECK(stat->mode != 0);

  const Reading whole = read(bytes, expected, bytes.size() + 1);
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    const Reading cut = read(bytes, expected, step);
    FUZZ_CHECK(cut.outcome.has_value() == whole.outcome.has_value());
    if (whole.outcome) FUZZ_CHECK(cut.bytes == whole.bytes);
    else FUZZ_CHECK_TEXT(cut.outcome.error() == whole.outcome.error(), cut.outcome.error());
  }
  if (!whole.outcome) {
    FUZZ_CHECK_TEXT(whole.outcome.error().find('\n') == std::string::npos, whole.outcome.error());
    FUZZ_CHECK_TEXT(whole.outcome.error().find('\r') == std::string::npos, whole.outcome.error());
  } else {
    FUZZ_CHECK(whole.bytes.size() == expected);
  }
  return 0;
}
