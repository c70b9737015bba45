// voxtrel-usb-phones: runs one command with simulated Android phones plugged in by USB.
//
//   voxtrel-usb-phones --phone PHONE.json [--phone PHONE.json ...] -- COMMAND [ARGS...]
//
// The phones sit in a umockdev testbed, in the order given (libusb enumerates them so); the
// command runs under it with the caller's environment, and our exit status is the command's
// (128 + the signal if one ended it). Phone file format: sim/usb/phone_setup.cpp.
#include "sim/usb/phone_setup.hpp"
#include "sim/usb/usbfs.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

using namespace voxtrel::sim::usb;

namespace {

constexpr const char* usage = "usage: voxtrel-usb-phones [--phone PHONE.json ...] -- COMMAND [ARGS...]\n";
// One hub's worth: sysfs names beyond 1-9 would no longer sort in the order given.
constexpr std::size_t max_phones = 9;

volatile sig_atomic_t child_pid = 0;

// A GLib main loop on a thread of its own; stopping it is safe before it has started running.
class TimerThread {
public:
  TimerThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~TimerThread() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  GMainContext* context() const { return context_; }
  void stop() {
    if (!thread_.joinable()) return;
    // Queued rather than called, so that it also ends a loop that has not begun yet.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, [](gpointer loop) {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
  }

private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

void forward(int signal) {
  if (child_pid > 0) ::kill(child_pid, signal);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> setups;
  int command = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      command = i + 1;
      break;
    }
    if (arg == "--phone" && i + 1 < argc) {
      setups.emplace_back(argv[++i]);
      continue;
    }
    std::cerr << "voxtrel-usb-phones: unexpected " << arg << "\n" << usage;
    return 2;
  }
  if (command < 0 || command >= argc) {
    std::cerr << usage;
    return 2;
  }
  if (setups.size() > max_phones) {
    std::cerr << "voxtrel-usb-phones: at most " << max_phones << " phones\n";
    return 2;
  }

  // The phones' timers run on a context of their own, apart from umockdev's worker.
  TimerThread timers;
  std::vector<std::unique_ptr<UsbPhone>> phones;
  for (std::size_t i = 0; i < setups.size(); ++i) {
    auto setup = load_phone_setup_file(setups[i]);
    if (!setup) {
      std::cerr << "voxtrel-usb-phones: " << setup.error() << "\n";
      return 2;
    }
    // libusb lists the device it found last first, and finds them in sysfs order: the first
    // phone gets the last port. Address 1 is the root hub's.
    phones.push_back(std::make_unique<UsbPhone>(std::move(*setup), 1, static_cast<unsigned>(setups.size() - i + 1), timers.context()));
  }

  GPtr<UMockdevTestbed> testbed(umockdev_testbed_new());
  for (auto& phone : phones) {
    GError* failure = nullptr;
    if (!umockdev_testbed_add_from_string(testbed.get(), phone->description().c_str(), &failure)) {
      std::cerr << "voxtrel-usb-phones: cannot add " << phone->devnode() << ": " << (failure ? failure->message : "unknown error") << "\n";
      if (failure) g_error_free(failure);
      return 1;
    }
    if (const auto error = phone->attach(testbed.get()); !error.empty()) {
      std::cerr << "voxtrel-usb-phones: " << error << "\n";
      return 1;
    }
  }

  // The command gets the caller's environment, and sees the testbed through umockdev's
  // preload library.
  gchar* root = umockdev_testbed_get_root_dir(testbed.get());
  std::vector<std::string> environment{std::string("UMOCKDEV_DIR=") + root};
  g_free(root);
  const char* preload = std::getenv("LD_PRELOAD");
  environment.push_back(std::string("LD_PRELOAD=libumockdev-preload.so.0") + (preload && *preload ? std::string(":") + preload : ""));
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("UMOCKDEV_DIR=") && !text.starts_with("LD_PRELOAD=")) environment.emplace_back(text);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Set before the command starts so that no stop request is lost; exec resets them there.
  struct sigaction action {};
  action.sa_handler = forward;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[command], nullptr, &attributes, argv + command, envp.data());
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    std::cerr << "voxtrel-usb-phones: cannot run " << argv[command] << ": " << std::strerror(spawned) << "\n";
    return 127;
  }
  child_pid = pid;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      status = 0;
      break;
    }
  child_pid = 0;
  for (auto& phone : phones) phone->detach();
  timers.stop();
  testbed.reset();
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
