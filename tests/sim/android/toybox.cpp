#include "sim/android/toybox.hpp"

#include "sim/common/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

extern char** environ;

namespace voxtrel::sim::android {

namespace {

constexpr std::string_view shell = "/system/bin/sh: ";

// An empty folder of our own for the programs to run in, so a bare file name finds nothing,
// with a folder name inside it that never exists, for every path the phone does not have.
class Sandbox {
public:
  Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "voxtrel-phone-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
    else error_ = std::string("cannot make an empty folder for the phone's programs: ") + std::strerror(errno);
  }
  ~Sandbox() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& dir() const { return dir_; }
  std::string missing() const { return dir_ + "/absent"; }
  const std::string& error() const { return error_; }

private:
  std::string dir_;
  std::string error_;
};

const Sandbox& sandbox() {
  static const Sandbox instance;
  return instance;
}

// Moves a descriptor above stdin, stdout and stderr, so dup2 onto 0, 1 or 2 in the child
// always makes a fresh descriptor (one that loses close-on-exec).
Fd above_stdio(Fd fd) {
  if (!fd || fd.get() > 2) return fd;
  return Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

std::expected<std::pair<Fd, Fd>, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  Fd read_end = above_stdio(Fd(fds[0]));
  Fd write_end = above_stdio(Fd(fds[1]));
  if (!read_end || !write_end) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  return std::pair{std::move(read_end), std::move(write_end)};
}

// A file of these bytes, read from its start: the input of a pipeline's first program, however
// large, without a writer that could block on a full pipe.
Fd held_bytes(std::string_view bytes) {
  Fd fd = above_stdio(Fd(::memfd_create("pipe-input", MFD_CLOEXEC)));
  if (!fd) return fd;
  for (std::size_t done = 0; done < bytes.size();) {
    const auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fd();
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return Fd();
  return fd;
}

// A started program: killed and reaped if nobody waited for it, so none is left behind.
class Child {
public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill();
      wait();
    }
  }

  void kill() const {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // The status as a shell reports it: the exit code, or 128 plus the signal that ended it.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
  }

private:
  pid_t pid_;
};

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t value;
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// `toybox ARGV...` with the given stdin, stdout and stderr, in `dir`. Debian's toybox has no dd:
// coreutils' dd takes the same operands and, like the phone's (NetBSD bin/dd/position.c pos_in
// up to Android 9, toybox's dd.c after), seeks to its skip on a regular file.
std::expected<Child, std::string> spawn_toybox(const Words& argv, int in, int out, int err, const std::string& dir) {
  FileActions actions;
  posix_spawn_file_actions_adddup2(&actions.value, in, 0);
  posix_spawn_file_actions_adddup2(&actions.value, out, 1);
  posix_spawn_file_actions_adddup2(&actions.value, err, 2);
  posix_spawn_file_actions_addchdir_np(&actions.value, dir.c_str());
  // As a phone's shell starts them: SIGPIPE ends a writer whose reader is gone (the simulator
  // itself ignores it), and no signal is blocked (the simulator blocks the ones it waits for).
  SpawnAttributes attributes;
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes.value, &defaults);
  posix_spawnattr_setsigmask(&attributes.value, &none);
  posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  static char toybox[] = "toybox";
  static char dd[] = "/bin/dd";
  const bool is_dd = argv[0] == "dd";
  char* program = is_dd ? dd : toybox;
  args.push_back(program);
  for (std::size_t i = is_dd ? 1 : 0; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (const int error = ::posix_spawnp(&pid, program, &actions.value, &attributes.value, args.data(), environ); error != 0)
    return std::unexpected(std::string(shell) + argv[0] + ": cannot run " + program + ": " + std::strerror(error));
  return Child(pid);
}

// The words as toybox gets them, and what to say instead of each replaced word in its messages.
struct Arguments {
  std::vector<Words> stages;
  std::vector<bool> quiet;                                          // per stage: its stderr goes to /dev/null
  std::vector<std::pair<std::string, std::string>> local_to_phone;  // longest local first
};

Arguments phone_arguments(const Pipeline& pipeline, const BackedFiles& files, const std::string& missing) {
  Arguments arguments;
  for (const Words& words : pipeline) {
    Words stage = words;
    const bool quiet = std::erase(stage, std::string(quiet_stderr)) > 0;
    for (std::size_t i = 1; i < stage.size(); ++i) {
      std::string& word = stage[i];
      // dd names its input as an operand: "if=PATH".
      const std::string_view prefix = stage[0] == "dd" && word.starts_with("if=") ? "if=" : "";
      const std::string path = word.substr(prefix.size());
      std::string local;
      if (const auto it = files.find(path); it != files.end()) local = it->second;
      else if (path.find('/') != std::string::npos) local = missing + (path.front() == '/' ? "" : "/") + path;
      else continue;
      arguments.local_to_phone.emplace_back(local, path);
      word = std::string(prefix) + local;
    }
    arguments.stages.push_back(std::move(stage));
    arguments.quiet.push_back(quiet);
  }
  std::ranges::sort(arguments.local_to_phone, std::greater{}, [](const auto& pair) { return pair.first.size(); });
  return arguments;
}

std::string with_phone_paths(std::string text, const Arguments& arguments) {
  for (const auto& [local, phone] : arguments.local_to_phone)
    for (auto at = text.find(local); at != std::string::npos; at = text.find(local, at + phone.size()))
      text.replace(at, local.size(), phone);
  return text;
}

std::string pipeline_text(const Pipeline& pipeline) {
  std::string text;
  for (const Words& words : pipeline) {
    if (!text.empty()) text += " | ";
    for (std::size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
  }
  return text;
}

}  // namespace

bool runs_on_toybox(std::string_view program) {
  return program == "tail" || program == "head" || program == "base64" || program == "cat" || program == "dd" ||
         program == "grep" || program == "date";
}

bool run_toybox_pipeline(const Pipeline& pipeline, const BackedFiles& files, std::size_t& budget, Output& output,
                         std::chrono::milliseconds time_limit, std::string_view input) {
  const Sandbox& box = sandbox();
  if (!box.error().empty()) {
    output.err(std::string(shell) + box.error() + "\n");
    output.exit_code = 126;
    return true;
  }
  const Arguments arguments = phone_arguments(pipeline, files, box.missing());
  auto fail = [&output](const std::string& message, int code) {
    output.err(message + "\n");
    output.exit_code = code;
    return true;
  };

  // What an earlier command of the line printed into the pipe, else nothing.
  Fd null_in = input.empty() ? above_stdio(Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC))) : held_bytes(input);
  Fd null_out = above_stdio(Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
  if (!null_in || !null_out) return fail(std::string(shell) + "/dev/null: " + std::strerror(errno), 1);
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(std::string(shell) + err_pipe.error(), 1);
  Fd err_read = std::move(err_pipe->first);
  Fd out_read;
  std::vector<Child> children;
  {
    Fd err_write = std::move(err_pipe->second);
    Fd stage_in = std::move(null_in);
    for (std::size_t i = 0; i < arguments.stages.size(); ++i) {
      const Words& argv = arguments.stages[i];
      auto out_pipe = make_pipe();
      if (!out_pipe) return fail(std::string(shell) + out_pipe.error(), 1);
      const int err = arguments.quiet[i] ? null_out.get() : err_write.get();
      auto child = spawn_toybox(argv, stage_in.get(), out_pipe->second.get(), err, box.dir());
      if (!child) return fail(child.error(), 127);  // the stages already started are stopped on the way out
      children.push_back(std::move(*child));
      stage_in = std::move(out_pipe->first);
    }
    out_read = std::move(stage_in);
    // Every write end closes here: each stream ends once the programs holding it have exited.
  }

  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::string pending_err;  // toybox's messages, passed on a whole line at a time to name phone paths
  auto flush_err = [&](bool all) {
    const auto end = all ? pending_err.size() : pending_err.rfind('\n') + 1;  // npos + 1 is 0
    if (end == 0) return;
    output.err(with_phone_paths(pending_err.substr(0, end), arguments));
    pending_err.erase(0, end);
  };
  std::string stop_reason;
  std::array<char, 64 * 1024> buffer;
  while ((out_read || err_read) && stop_reason.empty()) {
    std::array<pollfd, 2> fds{{{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      stop_reason = "stopped after " + std::to_string(time_limit.count()) + " ms";
      break;
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) {
      stop_reason = std::string("poll: ") + std::strerror(errno);
      break;
    }
    for (std::size_t i = 0; i < fds.size() && stop_reason.empty(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& source = i == 0 ? out_read : err_read;
      const auto n = ::read(source.get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        source.reset();
        continue;
      }
      const std::size_t taken = std::min(static_cast<std::size_t>(n), budget);
      budget -= taken;
      const std::string_view bytes(buffer.data(), taken);
      if (i == 0) {
        output.out(bytes);
      } else {
        pending_err.append(bytes);
        flush_err(false);
      }
      if (taken < static_cast<std::size_t>(n))
        stop_reason = "cut short: the command line's output passed " + std::to_string(max_reply_bytes >> 20) + " MiB";
    }
  }
  if (!stop_reason.empty())
    for (const Child& child : children) child.kill();
  flush_err(true);
  int status = 0;
  for (Child& child : children) status = child.wait();
  output.exit_code = status;
  if (stop_reason.empty()) return true;
  output.err("voxtrel-android-sim: " + pipeline_text(pipeline) + ": " + stop_reason + "\n");
  return false;
}

}  // namespace voxtrel::sim::android
