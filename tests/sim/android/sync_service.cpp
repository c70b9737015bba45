// The phone's file service ("sync:") and install-write reading its input: the services that read
// what the host writes while they run.
#include "sim/android/services.hpp"
#include "sim/android/shell_words.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace voxtrel::sim::android {

namespace {

constexpr std::uint32_t word(const char (&w)[5]) {
  return static_cast<std::uint32_t>(w[0]) | static_cast<std::uint32_t>(w[1]) << 8 | static_cast<std::uint32_t>(w[2]) << 16 |
         static_cast<std::uint32_t>(w[3]) << 24;
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t get32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// file_sync_protocol.h: SYNC_DATA_MAX, and the longest path a request may name.
constexpr std::size_t sync_data_max = 64 * 1024;
constexpr std::size_t path_max = 1024;
constexpr std::uint32_t regular_mode = S_IFREG | 0644;
constexpr std::uint64_t file_time = 1'700'000'000;

// adbd's file service (daemon/file_sync_service.cpp in packages/modules/adb): one request after
// another on one stream (handle_sync_command in a loop) until QUIT or the first failure, which
// is sent as FAIL and ends the stream (SendSyncFail, then the loop returns false).
class SyncService final : public LiveService {
public:
  explicit SyncService(Phone& phone) : phone_(phone) {}

  void feed(std::string_view bytes) override {
    in_ += bytes;
    serve();
  }

  std::string take(std::size_t max) override {
    while (out_.size() < max && recv_) send_piece();
    const std::size_t n = std::min(max, out_.size());
    std::string piece = out_.substr(0, n);
    out_.erase(0, n);
    if (!recv_) serve();
    return piece;
  }

  bool finished() const override { return ended_ && out_.empty() && !recv_; }

private:
  void fail(std::string_view text) {
    put32(out_, word("FAIL"));
    put32(out_, static_cast<std::uint32_t>(text.size()));
    out_ += text;
    ended_ = true;
    recv_.reset();
  }

  void serve() {
    while (!ended_ && !recv_ && in_.size() >= 8) {
      const std::uint32_t id = get32(in_, 0), length = get32(in_, 4);
      if (id == word("QUIT")) {
        ended_ = true;
        return;
      }
      if (length > path_max) return fail("path too long");
      if (in_.size() < 8 + length) return;
      const std::string path = in_.substr(8, length);
      in_.erase(0, 8 + length);
      const auto file = phone_.file(path);
      if (id == word("STAT")) {
        // do_stat_v1: lstat into a zeroed struct; a missing file is all zeros, never FAIL.
        put32(out_, id);
        put32(out_, file ? regular_mode : 0);
        put32(out_, file ? static_cast<std::uint32_t>(file->size) : 0);
        put32(out_, file ? static_cast<std::uint32_t>(file_time) : 0);
      } else if (id == word("STA2") || id == word("LST2")) {
        // do_stat_v2: the errno (errno_to_wire) in `error`, the rest zero when it failed.
        put32(out_, id);
        put32(out_, file ? 0 : ENOENT);
        put64(out_, file ? 0xfd00 : 0);  // dev
        put64(out_, file ? 4242 : 0);    // ino
        put32(out_, file ? regular_mode : 0);
        put32(out_, file ? 1 : 0);
        put32(out_, file ? 1000 : 0);
        put32(out_, file ? 1000 : 0);
        put64(out_, file ? file->size : 0);
        for (int i = 0; i < 3; ++i) put64(out_, file ? file_time : 0);
      } else if (id == word("RECV")) {
        // do_recv: "open failed: <strerror>" when the file cannot be opened; then DATA pieces of
        // up to SYNC_DATA_MAX bytes and DONE.
        if (!file) return fail("open failed: No such file or directory");
        if (file->failure) return fail(*file->failure);
        recv_ = *file;
        at_ = 0;
        return;
      } else {
        return fail("unknown command " + hex8(id));
      }
    }
  }

  void send_piece() {
    const PhoneFile& file = *recv_;
    if (at_ >= file.size) {
      put32(out_, word("DONE"));
      put32(out_, 0);
      recv_.reset();
      return;
    }
    const std::uint64_t length = std::min<std::uint64_t>(sync_data_max, file.size - at_);
    auto bytes = read_file(file, at_, length);
    if (!bytes) return fail("read failed: " + bytes.error());
    put32(out_, word("DATA"));
    put32(out_, static_cast<std::uint32_t>(bytes->size()));
    if (file.cut && at_ + bytes->size() > *file.cut) {
      // The scenario's cut: the stream ends in the middle of the file.
      out_ += bytes->substr(0, static_cast<std::size_t>(*file.cut - at_));
      ended_ = true;
      recv_.reset();
      return;
    }
    out_ += *bytes;
    at_ += bytes->size();
  }

  static std::string hex8(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
  }

  Phone& phone_;
  std::string in_, out_;
  std::optional<PhoneFile> recv_;
  std::uint64_t at_ = 0;
  bool ended_ = false;
};

// install-write reading "-": the bytes come on the exec stream's input (runInstallWrite ->
// doWriteSplit with getRawInputStream, or Pm.java's SizedInputStream over System.in); once -S
// bytes have come, the command prints "Success: streamed N bytes" and exits.
class InstallWrite final : public LiveService {
public:
  InstallWrite(Phone& phone, int session, std::string name, std::uint64_t size)
      : phone_(phone), session_(session), name_(std::move(name)), size_(size) {
    if (size_ == 0) finish();
  }
  void feed(std::string_view bytes) override {
    if (done_) return;
    got_.append(bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - got_.size()))));
    if (got_.size() == size_) finish();
  }
  std::string take(std::size_t max) override {
    std::string piece = out_.substr(0, max);
    out_.erase(0, piece.size());
    return piece;
  }
  bool finished() const override { return done_ && out_.empty(); }

private:
  void finish() {
    done_ = true;
    // PackageManagerShellCommand.runInstallWrite: "Error: must specify a APK size" for -S 0.
    out_ = size_ == 0 ? "Error: must specify a APK size\n" : phone_.session_write(session_, name_, std::move(got_));
  }
  Phone& phone_;
  int session_;
  std::string name_;
  std::uint64_t size_;
  std::string got_, out_;
  bool done_ = false;
};

std::optional<std::uint64_t> count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::shared_ptr<LiveService> sync_service(Phone& phone) { return std::make_shared<SyncService>(phone); }

std::shared_ptr<LiveService> install_write_service(Phone& phone, std::string_view command) {
  const auto pipelines = split_command_line(command);
  if (!pipelines || pipelines->size() != 1 || (*pipelines)[0].size() != 1) return nullptr;
  Words words = (*pipelines)[0][0];
  std::size_t at = 0;
  if (words.size() > 2 && words[0] == "cmd" && words[1] == "package" && phone.sdk() >= 24) at = 2;
  else if (words.size() > 1 && words[0] == "pm") at = 1;
  else return nullptr;
  // install-write -S SIZE SESSION NAME -
  if (words.size() != at + 6 || words[at] != "install-write" || words[at + 1] != "-S" || words[at + 5] != "-") return nullptr;
  const auto size = count(words[at + 2]);
  const auto session = count(words[at + 3]);
  if (!size || !session || *session > 0x7fffffff) return nullptr;
  return std::make_shared<InstallWrite>(phone, static_cast<int>(*session), words[at + 4], *size);
}

}  // namespace voxtrel::sim::android
