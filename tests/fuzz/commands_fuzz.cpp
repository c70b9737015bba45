// A message from the page, as the bridge and the window program read it: JSON with "cmd" and
// "args" (within the nesting cap), the arguments passed on as JSON text and decoded into a
// command. A decoded command carries exactly what the page sent.
#include "android/ids.hpp"
#include "commands.hpp"
#include "fuzz.hpp"
#include "store_links.hpp"

using namespace voxtrel;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = voxtrel::parse_json(fuzz::bytes_of(data, size));
  if (message.is_discarded() || !message.is_object()) return 0;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return 0;
  const std::string name = cmd->get<std::string>();
  const std::string args_text = message.contains("args") ? message["args"].dump() : std::string("{}");

  auto args = voxtrel::parse_json(args_text);
  FUZZ_CHECK(!args.is_discarded());
  auto call = commands::decode(name, args);
  if (!call) {
    FUZZ_CHECK_TEXT(fuzz::one_line(call.error()), call.error());
    return 0;
  }
  FUZZ_CHECK(commands::answers_at_once(*call) == (name == "open_store"));
  auto text = [&](const char* key) { return args.at(key).get<std::string>(); };
  if (auto* c = std::get_if<commands::ListApps>(&*call)) {
    FUZZ_CHECK(c->udid == text("udid"));
    (void)android::parse_id(c->udid);
  } else if (auto* c = std::get_if<commands::AppIcons>(&*call)) {
    FUZZ_CHECK(c->udid == text("udid"));
    FUZZ_CHECK(c->bundle_ids == args.at("bundleIds").get<std::vector<std::string>>());
    FUZZ_CHECK(c->versions.empty() || c->versions == args.at("versions").get<std::vector<std::string>>());
  } else if (auto* c = std::get_if<commands::UninstallApp>(&*call)) {
    FUZZ_CHECK(c->udid == text("udid") && c->bundle_id == text("bundleId"));
  } else if (auto* c = std::get_if<commands::CopyApp>(&*call)) {
    FUZZ_CHECK(c->udid == text("udid") && c->bundle_id == text("bundleId"));
  } else if (auto* c = std::get_if<commands::PutBack>(&*call)) {
    FUZZ_CHECK(c->udid == text("udid") && c->bundle_id == text("bundleId"));
  } else if (auto* c = std::get_if<commands::OpenStore>(&*call)) {
    FUZZ_CHECK(c->url == text("url"));
    // Only the check: opening a browser is no part of a fuzz run.
    if (store_links::is_store_link(c->url)) FUZZ_CHECK(c->url.starts_with("https://"));
  }
  return 0;
}
