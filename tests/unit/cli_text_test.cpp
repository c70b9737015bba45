// What voxtrel-cli prints of texts from phones and ADB servers: nothing a terminal would act on.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "voxtrel_cli_text.hpp"

namespace voxtrel::cli {
namespace {

// Whether the text holds a byte a terminal may act on: C0 controls, DEL, or C1 controls in
// either form (8-bit bytes, or UTF-8 U+0080 to U+009F).
bool has_raw_control(std::string_view s, bool line_feeds_allowed = false) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n' && line_feeds_allowed) continue;
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

TEST(TerminalLine, EscapesEveryControlAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]", "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]"},
      {"adb: \x1b]52;c;cm0gLXJmIH4=\x07", "adb: \\x1b]52;c;cm0gLXJmIH4=\\x07"},
      {"line one\nline two\r\n", "line one\\x0aline two\\x0d\\x0a"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
      {"del\x7f", "del\\x7f"},
      // C1 controls as UTF-8, and as lone bytes (8-bit CSI, OSC), which are not UTF-8 at all.
      {"csi\xC2\x9B"
       "31m osc\xC2\x9D",
       "csi\\u{9b}31m osc\\u{9d}"},
      {"csi\x9b"
       "31m osc\x9d"
       "0;x\x9c",
       "csi\\x9b31m osc\\x9d0;x\\x9c"},
      {"cut \xC3", "cut \\xc3"},
      // Direction overrides and isolates would reorder what follows them.
      {"a\xE2\x80\xAE"
       "b\xE2\x81\xA6"
       "c",
       "a\\u{202e}b\\u{2066}c"},
      // Text of any language stays as it is.
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0",
       "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
  };
  for (const auto& [input, expected] : cases) {
    const std::string out = terminal_line(input);
    EXPECT_EQ(out, expected) << input;
    EXPECT_FALSE(has_raw_control(out)) << input;
  }
}

TEST(TerminalJson, EscapesWhatDumpLeavesRawAndReadsBackTheSame) {
  const std::string name =
      "App\xC2\x9B"
      "31m\x7f\xE2\x80\xAE"
      "fdp.exe \xE6\x97\xA5 \x1b]52;c;eA==\x07";
  const Json value{{"udid", "R58M"}, {"name", name}, {"nested", {{"list", Json::array({name})}}}};
  for (int indent : {-1, 2}) {
    const std::string dumped = dump(value, indent);
    ASSERT_TRUE(has_raw_control(dumped, true)) << "dump passes C1 controls and DEL through";
    const std::string out = terminal_json(dumped);
    EXPECT_FALSE(has_raw_control(out, true)) << out;
    EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_NE(out.find("\\u009b"), std::string::npos);
    EXPECT_NE(out.find("\xE6\x97\xA5"), std::string::npos) << "other text is left as it is";
    EXPECT_EQ(parse_json(out), nlohmann::json(value)) << out;
  }
}

// Plain ASCII goes across in runs: what ends a run must still be looked at, at its own place.
TEST(TerminalJson, LooksAtEveryByteThatEndsAPlainRun) {
  const std::pair<std::string, std::string> cases[] = {
      {"[\"plain\"]\n", "[\"plain\"]\n"},
      {"\"a\x7f\"", "\"a\\u007f\""},
      {"\"a\tb\"", "\"a\\u0009b\""},
      {"\"\x1b[2J\"", "\"\\u001b[2J\""},
      {"\"caf\xC3\xA9\xC2\x9B\"", "\"caf\xC3\xA9\\u009b\""},
      {"\"x\xFFy\"", "\"x\\ufffdy\""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(terminal_json(input), expected) << input;
}

}  // namespace
}  // namespace voxtrel::cli
