// The output of "pm list packages -3 -f" as it reaches the parser (decoded as UTF-8, invalid
// sequences replaced): package entries, their display names and order, the `stat` command
// lines built from their paths, and the JSON the page receives; the same bytes as a failure's
// text, the current user's id and an uninstall's answer.
#include <algorithm>

#include "android/packages.hpp"
#include "android/removal.hpp"
#include "android/text.hpp"
#include "fuzz.hpp"

using namespace voxtrel;
using namespace voxtrel::android;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string output = text::decode_utf8_lossy(std::string(fuzz::bytes_of(data, size)));
  auto entries = parse_packages(output);
  std::vector<std::string_view> paths;
  for (const auto& entry : entries) {
    FUZZ_CHECK(entry.name.find('=') == std::string::npos);
    FUZZ_CHECK(entry.path.find('\n') == std::string::npos);
    if (is_valid_package_name(entry.name)) FUZZ_CHECK(pretty(entry.name).size() <= entry.name.size() + 1);
    if (is_safe_path(entry.path)) paths.push_back(entry.path);
  }

  // Every path that fits goes into exactly one command, and no command is too long.
  for (std::size_t limit : {std::size_t{40}, std::size_t{4000}}) {
    auto commands = file_size_commands(paths, limit);
    std::size_t placed = 0;
    for (const auto& command : commands) {
      FUZZ_CHECK(command.size() <= limit);
      FUZZ_CHECK(command.starts_with(FILE_SIZES_COMMAND));
      placed += static_cast<std::size_t>(std::ranges::count(command, ' ')) - 3;
    }
    std::size_t fitting = static_cast<std::size_t>(std::ranges::count_if(
        paths, [&](std::string_view p) { return FILE_SIZES_COMMAND.size() + p.size() <= limit; }));
    FUZZ_CHECK(placed == fitting);
  }

  auto apps = make_apps(entries, {}, {});
  FUZZ_CHECK(apps.size() == entries.size());
  sort_by_name(apps);
  FUZZ_CHECK(std::ranges::is_sorted(apps, {}, [](const phones::App& a) { return text::to_lower(a.name); }));
  std::string json = voxtrel::dump(phones::to_json(apps));
  FUZZ_CHECK(!voxtrel::Json::parse(json, nullptr, false).is_discarded());

  // A failure is said in one line; a list is a list or a reason, never both.
  const std::string why = failure_text(output);
  FUZZ_CHECK(!why.empty() && why.find('\n') == std::string::npos);
  auto listed = read_package_list(output);
  FUZZ_CHECK(listed ? listed->size() == entries.size() : entries.empty());
  if (auto user = parse_current_user(output)) FUZZ_CHECK(*user >= 0);
  for (const auto& u : parse_users(output)) FUZZ_CHECK(u.id >= 0 && u.name.find('\n') == std::string::npos);
  const RemovalAnswer removal = read_removal(output);
  if (removal.outcome == RemovalAnswer::Outcome::refused) FUZZ_CHECK(removal.text.find("Failure") != std::string::npos);
  return 0;
}
