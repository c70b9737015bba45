// The commands that read apks by byte ranges, run by the real toybox over files of the test's own
// that back the phone's paths: what they print, what they cannot reach, and their limits.
#include "sim/android/commands.hpp"
#include "sim/android/scenario.hpp"
#include "sim/android/toybox.hpp"
#include "sim/scratch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace voxtrel::sim::android {
namespace {

using nlohmann::json;
using voxtrel::sim::testing::from_base64;
using voxtrel::sim::testing::known_bytes;
using voxtrel::sim::testing::Scratch;

const std::string one = "/data/app/~~x==/com.a.one-y==/base.apk";
const std::string two = "/data/app/~~p==/com.b.two-q==/base.apk";
const std::string plain = "/data/app/~~r==/com.c.plain-s==/base.apk";

std::string text(const Output& output, Output::Stream stream) {
  std::string all;
  for (const auto& chunk : output.chunks)
    if (chunk.stream == stream) all += chunk.text;
  return all;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// True when every program this process started has been reaped.
bool no_children_left() {
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

void set_mtime(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A phone with two apps backed by files of known bytes, one that is not, and a file stat can see.
class Toybox : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    set_mtime(local_one, 1'600'000'000);
    auto loaded = load_scenario(json{
        {"packages",
         {{{"name", "com.a.one"}, {"path", one}, {"apk", local_one}},
          {{"name", "com.b.two"}, {"path", two}, {"apk", local_two}, {"mtime", 1234u}, {"file_size", 5u}},
          {{"name", "com.c.plain"}, {"path", plain}, {"app", 777u}}}},
        {"files", {{"/sdcard/a.bin", 99u}}}});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    state = std::move(*loaded);
  }

  Scratch scratch;
  const std::string bytes = known_bytes(300'000);
  const std::string local_one = scratch.write("one.apk", bytes);
  const std::string local_two = scratch.write("two.apk", known_bytes(4'000, 2));
  PhoneState state;
};

TEST_F(Toybox, CommandLinesRunAsOnThePhone) {
  struct Case {
    std::string line;
    std::string out;
    std::string err;
    int exit_code;
  };
  const std::string no_one = "/data/app/~~z==/com.zz.none-w==/base.apk";
  const std::string shell_error = "/system/bin/sh: syntax error: ";
  const Case cases[] = {
      // Byte ranges from the end, from an offset, in the middle, past the end.
      {"tail -c 100 " + one, bytes.substr(bytes.size() - 100), "", 0},
      {"tail -c +1001 " + one + " | head -c 500", bytes.substr(1000, 500), "", 0},
      {"head -c 10 " + one + " | tail -c 3", bytes.substr(7, 3), "", 0},
      {"tail -c +299991 " + one + " | head -c 500", bytes.substr(299'990), "", 0},
      {"cat " + one, bytes, "", 0},
      // A reader that stops early ends the writer (SIGPIPE); the status is the last command's.
      {"cat " + one + " | head -c 3", bytes.substr(0, 3), "", 0},
      {"cat " + one + " | cat | cat | tail -c 2", bytes.substr(bytes.size() - 2), "", 0},
      {"echo -; tail -c 2 " + one, "-\n" + bytes.substr(bytes.size() - 2), "", 0},
      // Paths the phone does not have, and this computer's own files, are not found.
      {"tail -c 10 " + no_one, "", "tail: " + no_one + ": No such file or directory\n", 1},
      {"cat " + plain, "", "cat: " + plain + ": No such file or directory\n", 1},
      {"cat /sdcard/a.bin", "", "cat: /sdcard/a.bin: No such file or directory\n", 1},
      {"cat " + local_one, "", "cat: " + local_one + ": No such file or directory\n", 1},
      {"cat /etc/passwd", "", "cat: /etc/passwd: No such file or directory\n", 1},
      {"head -c 5 ../../../../../../etc/passwd", "", "head: ../../../../../../etc/passwd: No such file or directory\n", 1},
      {"cat one.apk", "", "cat: one.apk: No such file or directory\n", 1},  // in the test's folder
      {"cat /nope | head -c 4", "", "cat: /nope: No such file or directory\n", 0},
      {"tail -c 4 " + one + " | cat /nope", "", "cat: /nope: No such file or directory\n", 1},
      // A '|' in quotes is part of a word.
      {"echo 'a | b' \"c|d\" e\\|f", "a | b c|d e|f\n", "", 0},
      {"stat -c '%s|%Y|%n' " + one, "300000|1600000000|" + one + "\n", "", 0},
      {"tail -c 4 " + one + " |", "", shell_error + "'newline' unexpected\n", 1},
      {"| head -c 1", "", shell_error + "'|' unexpected\n", 1},
      {"echo a || echo b", "", shell_error + "'|' unexpected\n", 1},
      {"echo a | ; echo b", "", shell_error + "';' unexpected\n", 1},
      // A phone command's output is the userland's input; the other way round is not played.
      {"pm list packages | head -c 8", "package:", "", 0},
      {"dumpsys nothing | grep -c x", "0\n", "Can't find service: nothing\n", 1},
      {"dumpsys nothing 2>/dev/null | grep -c x", "0\n", "", 1},
      {"head -c 5 " + one + " | pm list packages", "",
       "/system/bin/sh: pm: the simulated phone pipes phone commands only into tail, head, base64, cat, grep and date\n", 127},
  };
  const std::size_t descriptors = open_descriptors();
  const auto folder = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(local_one).parent_path());
  for (const Case& c : cases) {
    const Output output = run_command_line(state, c.line);
    const std::string out = text(output, Output::Stream::out);
    EXPECT_TRUE(out == c.out) << c.line << ": " << out.size() << " bytes, not the " << c.out.size() << " expected";
    EXPECT_EQ(text(output, Output::Stream::err), c.err) << c.line;
    EXPECT_EQ(output.exit_code, c.exit_code) << c.line;
  }
  std::filesystem::current_path(folder);
  EXPECT_EQ(open_descriptors(), descriptors) << "a pipe or file left open";
  EXPECT_TRUE(no_children_left());
}

// The simulator ignores SIGPIPE for its sockets; the phone's shell starts programs without that,
// so a writer whose reader stopped ends at once and says nothing.
TEST_F(Toybox, AWriterWhoseReaderStoppedEndsQuietly) {
  struct IgnoredSigpipe {
    void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~IgnoredSigpipe() { std::signal(SIGPIPE, before); }
  } ignored;
  const Output output = run_command_line(state, "cat " + one + " | base64 | head -c 4");
  EXPECT_TRUE(from_base64(text(output, Output::Stream::out)) == bytes.substr(0, 3));
  EXPECT_EQ(text(output, Output::Stream::err), "");
  EXPECT_EQ(output.exit_code, 0);
}

// Several pieces in one line, each base64 between "-" lines, as a client reads many ranges at once.
TEST_F(Toybox, Base64PiecesRoundTrip) {
  const std::string line = "echo -; tail -c 64 " + one + " | base64; echo -; tail -c +11 " + one + " | head -c 20 | base64; echo -; tail -c 3 " +
                           two + " | base64; echo -; cat " + one + " | base64";
  const Output output = run_command_line(state, line);
  ASSERT_EQ(text(output, Output::Stream::err), "");
  const std::string out = text(output, Output::Stream::out);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < out.size();) {
    ASSERT_EQ(out.compare(at, 2, "-\n"), 0) << "a piece starts with its marker at " << at;
    const auto next = out.find("-\n", at + 2);
    pieces.push_back(from_base64(std::string_view(out).substr(at + 2, (next == std::string::npos ? out.size() : next) - at - 2)));
    at = next == std::string::npos ? out.size() : next;
  }
  const std::string last_of_two = known_bytes(4'000, 2).substr(3'997);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_TRUE(pieces[0] == bytes.substr(bytes.size() - 64));
  EXPECT_TRUE(pieces[1] == bytes.substr(10, 20));
  EXPECT_TRUE(pieces[2] == last_of_two);
  EXPECT_TRUE(pieces[3] == bytes) << pieces[3].size() << " bytes decoded";
}

TEST_F(Toybox, StatTellsTheBackingFilesSizeAndTimeUnlessTheScenarioSaysOtherwise) {
  const Output output = run_command_line(state, "stat -c '%s %Y %n' " + one + " " + two + " " + plain +
                                                    " /data/app/~~x==/com.a.one-y== /sdcard/a.bin");
  EXPECT_EQ(text(output, Output::Stream::out), "300000 1600000000 " + one + "\n" +  // the file's own
                                                   "5 1234 " + two + "\n" +        // the scenario's
                                                   "777 1700000000 " + plain + "\n" +
                                                   "3452 1600000000 /data/app/~~x==/com.a.one-y==\n"
                                                   "99 1700000000 /sdcard/a.bin\n");
  EXPECT_EQ(output.exit_code, 0);
}

TEST_F(Toybox, GeneratedAppsAreBackedByTheFilesInTurn) {
  set_mtime(local_two, 1'650'000'000);
  auto loaded = load_scenario(json{{"generate", {{"count", 5u}, {"seed", 4u}, {"system", 1u}, {"apks", {local_one, local_two}}}}});
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  PhoneState generated = std::move(*loaded);
  ASSERT_EQ(generated.packages.size(), 6u);
  for (std::size_t i = 0; i < generated.packages.size(); ++i) {
    const Package& p = generated.packages[i];
    const bool first = i % 2 == 0;
    EXPECT_EQ(p.apk, first ? local_one : local_two) << p.name;
    EXPECT_EQ(p.file_size, first ? 300'000u : 4'000u) << p.name;
    EXPECT_EQ(p.mtime, first ? 1'600'000'000u : 1'650'000'000u) << p.name;
    const Output tail = run_command_line(generated, "tail -c 7 " + p.path);
    EXPECT_TRUE(text(tail, Output::Stream::out) == (first ? bytes : known_bytes(4'000, 2)).substr(first ? 299'993 : 3'993)) << p.path;
  }
  // The same phone as without the files, apart from them.
  auto unbacked = load_scenario(json{{"generate", {{"count", 5u}, {"seed", 4u}, {"system", 1u}}}});
  ASSERT_TRUE(unbacked.has_value());
  for (std::size_t i = 0; i < generated.packages.size(); ++i) EXPECT_EQ(generated.packages[i].path, unbacked->packages[i].path);
}

TEST(ToyboxScenario, ApkFilesThatCannotBeReadAreRefused) {
  for (const char* bad : {R"({"packages": [{"name": "a", "apk": "relative/base.apk"}]})",
                          R"({"packages": [{"name": "a", "apk": "/nonexistent-voxtrel/base.apk"}]})",
                          R"({"packages": [{"name": "a", "apk": "/"}]})", R"({"packages": [{"name": "a", "apk": 5}]})",
                          R"({"packages": [{"name": "a", "mtime": -1}]})", R"({"packages": [{"name": "a", "mtime": "now"}]})",
                          R"({"generate": {"count": 2, "apks": "/x.apk"}})",
                          R"({"generate": {"count": 2, "apks": ["/nonexistent-voxtrel/a.apk"]}})"}) {
    const auto state = load_scenario(json::parse(bad));
    ASSERT_FALSE(state.has_value()) << bad;
    EXPECT_EQ(state.error().find('\n'), std::string::npos) << state.error();
  }
}

// A command line cannot make the simulator hold more than the cap: the output stops there, the
// rest of the line does not run, and no program is left behind.
TEST_F(Toybox, OutputPastTheCapIsCutShort) {
  const std::string big = scratch.write("big.apk", "");
  // Sparse, so it costs no disk; longer than the cap by more than a pipe holds, so `cat` is still
  // writing when it is stopped.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(max_reply_bytes + 1024 * 1024)), 0);
  auto loaded = load_scenario(json{{"packages", {{{"name", "com.big"}, {"path", "/data/app/big/base.apk"}, {"apk", big}}}}});
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const Output output = run_command_line(*loaded, "tail -c 10 /data/app/big/base.apk; cat /data/app/big/base.apk; echo after");
  const std::string out = text(output, Output::Stream::out);
  EXPECT_EQ(out.size(), max_reply_bytes) << "ten bytes, then the rest up to the cap";
  EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos) << "no \"after\"";
  EXPECT_EQ(text(output, Output::Stream::err),
            "voxtrel-android-sim: cat /data/app/big/base.apk: cut short: the command line's output passed 64 MiB\n");
  EXPECT_EQ(output.exit_code, 128 + SIGKILL);
  EXPECT_TRUE(no_children_left());
}

TEST_F(Toybox, APipelineThatNeverEndsIsStopped) {
  std::size_t budget = max_reply_bytes;
  Output output;
  const BackedFiles files{{two, local_two}};
  EXPECT_FALSE(run_toybox_pipeline({{"tail", "-f", two}}, files, budget, output, std::chrono::milliseconds(300)));
  const std::string out = text(output, Output::Stream::out);
  EXPECT_TRUE(!out.empty() && known_bytes(4'000, 2).ends_with(out)) << "its last lines, then nothing";
  EXPECT_EQ(text(output, Output::Stream::err), "voxtrel-android-sim: tail -f " + two + ": stopped after 300 ms\n");
  EXPECT_EQ(output.exit_code, 128 + SIGKILL);
  EXPECT_TRUE(no_children_left());
}

TEST_F(Toybox, AProgramThatCannotStartSaysSoOnOneLine) {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent-voxtrel", 1);
  const Output output = run_command_line(state, "tail -c 4 " + one + " | head -c 2");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(text(output, Output::Stream::out), "");
  EXPECT_EQ(text(output, Output::Stream::err), "/system/bin/sh: tail: cannot run toybox: No such file or directory\n");
  EXPECT_EQ(output.exit_code, 127);
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace voxtrel::sim::android
