#include <gtest/gtest.h>

#include "android/reinstall.hpp"
#include "android/sync.hpp"
#include "base/little_endian.hpp"

namespace voxtrel::android {
namespace {

std::string u32s(std::initializer_list<std::uint32_t> words) {
  std::string out;
  for (auto w : words) put_u32(out, w);
  return out;
}

std::string piece(std::string_view payload) { return u32s({sync::DATA, static_cast<std::uint32_t>(payload.size())}) + std::string(payload); }
std::string done() { return u32s({sync::DONE, 0}); }
std::string fail(std::string_view text) { return u32s({sync::FAIL, static_cast<std::uint32_t>(text.size())}) + std::string(text); }

TEST(AndroidSync, FramesRequests) {
  auto stat = sync::request(sync::STAT, "/data/app/x/base.apk");
  ASSERT_TRUE(stat);
  EXPECT_EQ(*stat, std::string("STAT") + u32s({20}) + "/data/app/x/base.apk");
  EXPECT_EQ(sync::quit(), std::string("QUIT") + u32s({0}));
  EXPECT_FALSE(sync::request(sync::RECV, ""));
  EXPECT_TRUE(sync::request(sync::RECV, std::string(1024, 'a')));
  EXPECT_FALSE(sync::request(sync::RECV, std::string(1025, 'a')));
}

TEST(AndroidSync, ReadsStatReplies) {
  struct Case {
    const char* what;
    std::string reply;
    bool v2;
    std::optional<sync::FileStat> stat;
  };
  const std::uint32_t reg = 0100644;
  std::string v2 = u32s({sync::STA2, 0}) + std::string(16, '\0') + u32s({reg, 1, 0, 0}) + u32s({5000, 1}) + std::string(24, '\0');
  std::string v2_missing = u32s({sync::STA2, 2}) + std::string(64, '\0');
  const std::vector<Case> cases{
      {"v1 file", u32s({sync::STAT, reg, 1234, 99}), false, sync::FileStat{reg, 1234}},
      {"v1 missing: all zeros", u32s({sync::STAT, 0, 0, 0}), false, std::nullopt},
      {"v1 short", u32s({sync::STAT, reg, 1234}), false, std::nullopt},
      {"v1 wrong id", u32s({sync::DATA, reg, 1234, 99}), false, std::nullopt},
      {"v2 file with a 64-bit size", v2, true, sync::FileStat{reg, 5000 + (std::uint64_t{1} << 32)}},
      {"v2 missing: errno", v2_missing, true, std::nullopt},
      {"v2 answered in v1", u32s({sync::STAT, reg, 1234, 99}), true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = sync::read_stat(c.reply, c.v2);
    EXPECT_EQ(got.has_value(), c.stat.has_value()) << c.what;
    if (got && c.stat) {
      EXPECT_EQ(*got, *c.stat) << c.what;
    }
    if (!got) {
      EXPECT_EQ(got.error().find('\n'), std::string::npos) << c.what;
    }
  }
  EXPECT_TRUE(sync::is_regular(reg));
  EXPECT_FALSE(sync::is_regular(040755));
}

struct Received {
  std::string bytes;
  Result<void> outcome;
};

// Feeds the reply whole and byte by byte: both must read alike.
std::vector<Received> receive(const std::string& reply, std::uint64_t expected) {
  std::vector<Received> runs;
  for (std::size_t step : {reply.size() + 1, std::size_t{1}, std::size_t{7}}) {
    Received r;
    sync::RecvReader reader(expected, [&](std::string_view piece) -> Result<void> {
      r.bytes += piece;
      return {};
    });
    r.outcome = {};
    for (std::size_t at = 0; at < reply.size() && r.outcome; at += step)
      r.outcome = reader.feed(std::string_view(reply).substr(at, step));
    if (r.outcome) r.outcome = reader.finish();
    runs.push_back(std::move(r));
  }
  return runs;
}

TEST(AndroidSync, ReadsAFileInPiecesOfAnySizeUpTo64KiB) {
  const std::string a(65528, 'a'), b(65536, 'b'), c(3, 'c');
  for (const auto& r : receive(piece(a) + piece(b) + piece("") + piece(c) + done(), a.size() + b.size() + c.size())) {
    ASSERT_TRUE(r.outcome) << r.outcome.error();
    EXPECT_EQ(r.bytes, a + b + c);
  }
}

TEST(AndroidSync, RefusesWhatIsNotTheWholeFile) {
  struct Case {
    const char* what;
    std::string reply;
    std::uint64_t expected;
    std::string error_has;
  };
  const std::vector<Case> cases{
      {"a piece over 64 KiB", u32s({sync::DATA, 65537}) + std::string(65537, 'x') + done(), 65537, "larger than 64 KiB"},
      {"more than STAT said", piece("abcdef") + done(), 5, "more of the file"},
      {"less than STAT said", piece("abc") + done(), 5, "3 bytes of a file it said has 5"},
      {"the stream ends before DONE", piece("abc"), 3, "stopped before the end"},
      {"the stream ends inside a piece", u32s({sync::DATA, 10}) + "abc", 10, "stopped before the end"},
      {"FAIL with the phone's text", piece("ab") + fail("read failed: I/O error"), 5, "refused: read failed: I/O error"},
      {"FAIL with line breaks and control bytes", fail("open\nfailed\x01"), 5, "refused: open failed"},
      {"FAIL too long to be a phone's", u32s({sync::FAIL, 1 << 20}), 5, "too long"},
      {"an unknown id", u32s({sync::STAT, 0}), 5, "something other than a file"},
      {"bytes after DONE", done() + "x", 0, "after the end"},
  };
  for (const auto& c : cases) {
    for (const auto& r : receive(c.reply, c.expected)) {
      ASSERT_FALSE(r.outcome) << c.what;
      EXPECT_NE(r.outcome.error().find(c.error_has), std::string::npos)
          << c.what << ": " << r.outcome.error();
      EXPECT_EQ(r.outcome.error().find('\n'), std::string::npos) << c.what;
    }
  }
}

TEST(AndroidReinstall, ReadsPackagePathsAndRefusesWhatIsNotAPackageFile) {
  auto good = read_package_paths(
      "package:/data/app/~~a==/com.x-b==/base.apk\r\n"
      "package:/data/app/~~a==/com.x-b==/split_config.arm64_v8a.apk\n"
      "package:/mnt/expand/0a1b-22/app/com.x-1/split_config.de.apk\n");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, (std::vector<std::string>{"/data/app/~~a==/com.x-b==/base.apk",
                                             "/data/app/~~a==/com.x-b==/split_config.arm64_v8a.apk",
                                             "/mnt/expand/0a1b-22/app/com.x-1/split_config.de.apk"}));
  struct Case {
    const char* what;
    std::string output;
  };
  const std::vector<Case> refused{
      {"not installed: no output", ""},
      {"outside the app folders", "package:/data/local/tmp/base.apk\n"},
      {"a parent folder", "package:/data/app/../../etc/base.apk\n"},
      {"shell characters", "package:/data/app/x;reboot/base.apk\n"},
      {"a quote", "package:/data/app/x'/base.apk\n"},
      {"not an APK", "package:/data/app/x/base.odex\n"},
      {"two files of one name", "package:/data/app/x/base.apk\npackage:/data/app/y/base.apk\n"},
      {"too long", "package:/data/app/" + std::string(1020, 'a') + "/base.apk\n"},
      {"an exception", "java.lang.SecurityException: Shell does not have permission to access user 150\n"},
  };
  for (const auto& c : refused) {
    auto got = read_package_paths(c.output);
    EXPECT_FALSE(got) << c.what;
  }
  // The phone's own reason, as the listing words it.
  EXPECT_EQ(read_package_paths("Exception occurred while executing 'path':\n"
                               "java.lang.SecurityException: Shell does not have permission to access user 150\n")
                .error(),
            "Shell does not have permission to access user 150");
}

TEST(AndroidReinstall, ReadsTheInstallSessionAndItsAnswers) {
  EXPECT_EQ(read_install_session("Success: created install session [1234567]\n").value_or(-1), 1234567);
  EXPECT_EQ(read_install_session("WARNING: linker: x\r\nSuccess: created install session [7]\r\n").value_or(-1), 7);
  for (const char* bad : {"", "Success: created install session []\n", "Success: created install session [x1]\n",
                          "Success: created install session [99999999999]\n", "Error: something\n"})
    EXPECT_FALSE(read_install_session(bad)) << bad;
  EXPECT_TRUE(read_install_answer("Success: streamed 10 bytes\n"));
  EXPECT_TRUE(read_install_answer("Warning [Could not validate the dex paths: x]\nSuccess\n"));
  auto refused = read_install_answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: no room]\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: no room]");
  EXPECT_FALSE(read_install_answer(""));
  EXPECT_EQ(install_create_command("cmd package", 300, 10), "cmd package install-create -S 300 --user 10");
  EXPECT_EQ(install_write_command("pm", 12, 5, "split_config.de.apk"), "pm install-write -S 12 5 split_config.de.apk -");
  EXPECT_EQ(install_commit_command("cmd package", 5), "cmd package install-commit 5");
  EXPECT_EQ(install_abandon_command("cmd package", 5), "cmd package install-abandon 5");
}

}  // namespace
}  // namespace voxtrel::android
