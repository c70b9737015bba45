// The app-management service's replies in a row: Browse pages until "Complete", the progress of
// an Uninstall, and a Lookup's result (its values read without their keys), each reply behind its
// 4-byte length.
#include <algorithm>

#include "ios.hpp"
#include "ios/installation.hpp"
#include "ios/lockdown_protocol.hpp"

using namespace voxtrel;
using namespace voxtrel::ios;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto frames = fuzz::frames_of(fuzz::bytes_of(data, size));

  std::vector<phones::App> apps;
  for (const auto& f : frames) {
    auto length = frame_length(std::span<const char, FRAME_HEADER_SIZE>(f.header.data(), FRAME_HEADER_SIZE));
    if (!length || f.message.size() < *length) break;
    auto reply = read_reply(f.message);
    if (!reply) {
      fuzz::check_error(reply.error());
      break;
    }
    auto more = browse_page(apps, reply->get());
    if (!more) {
      fuzz::check_error(more.error());
      break;
    }
    FUZZ_CHECK(apps.size() <= MAX_BROWSED_APPS);
    if (!*more) break;
  }
  sort_largest_first(apps);
  auto total = [](const phones::App& a) { return static_cast<unsigned __int128>(a.app_bytes) + a.data_bytes.value_or(0); };
  FUZZ_CHECK(std::ranges::is_sorted(apps, std::ranges::greater(), total));
  for (const auto& app : apps) FUZZ_CHECK(!app.bundle_id.empty());
  std::string json = voxtrel::dump(phones::to_json(apps));
  FUZZ_CHECK(!voxtrel::Json::parse(json, nullptr, false).is_discarded());

  for (const auto& f : frames) {
    auto reply = read_reply(f.message);
    if (!reply) break;
    auto step = uninstall_reply(reply->get());
    if (!step) {
      fuzz::check_error(step.error());
      break;
    }
    if (*step == UninstallProgress::complete) break;
  }

  for (const auto& f : frames) {
    auto reply = read_reply(f.message);
    if (!reply) break;
    auto result = lookup_result(reply->get());
    if (!result) {
      fuzz::check_error(result.error());
      break;
    }
    if (!*result) continue;
    for (plist_t entry : plist::dict_values(result->value().get())) {
      FUZZ_CHECK(entry != nullptr);
      if (plist_get_node_type(entry) == PLIST_DICT) (void)app_from_dict(entry);
    }
    break;
  }
  return 0;
}
