// The usbmuxd client against a scripted server on a Unix socket of its own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "ios/mux.hpp"
#include "ios/plist.hpp"
#include "run_sync.hpp"

namespace voxtrel::ios {
namespace {

using test_support::run_sync;

// Answers each connection's one request with `answer(request payload)`, raw bytes, then hangs up;
// an empty answer is no answer at all: it waits until the client gives up.
class FakeMux {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  explicit FakeMux(Answer answer) : answer_(std::move(answer)) {
    path_ = std::filesystem::temp_directory_path() / ("voxtrel-mux-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char header[16];
        if (::recv(c, header, 16, MSG_WAITALL) == 16) {
          std::uint32_t length = static_cast<unsigned char>(header[0]) | static_cast<unsigned char>(header[1]) << 8;
          std::string payload(length - 16, '\0');
          ::recv(c, payload.data(), payload.size(), MSG_WAITALL);
          requests.push_back(payload);
          std::string reply = answer_(payload);
          if (reply.empty())
            while (::recv(c, header, sizeof header, 0) > 0) {
            }
          ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(c);
      }
    });
  }
  ~FakeMux() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    std::filesystem::remove(path_);
  }
  std::string path() const { return path_.string(); }
  std::vector<std::string> requests;

 private:
  Answer answer_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::thread thread_;
  static inline int count_ = 0;
};

// An open socket cannot stand in for the empty result a task starts with: report success only.
Access<bool> connects(Provider provider) {
  auto socket = co_await mux_connect(std::move(provider), LOCKDOWN_PORT);
  if (!socket) co_return std::unexpected(socket.error());
  co_return true;
}

std::string reply(std::string_view body) {
  return mux_frame(0, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + std::string(body) + "</dict></plist>");
}

const std::string TWO_PHONES = reply(
    "<key>DeviceList</key><array>"
    "<dict><key>DeviceID</key><integer>4</integer><key>Properties</key><dict><key>ConnectionType</key><string>USB</string>"
    "<key>SerialNumber</key><string>00008030-001A</string></dict></dict>"
    "<dict><key>DeviceID</key><integer>9</integer><key>Properties</key><dict><key>ConnectionType</key><string>USB</string>"
    "<key>SerialNumber</key><string>00008101-00FF</string></dict></dict></array>");

TEST(IosMuxClient, FindsAPhoneByItsUdid) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  FakeMux mux([](const std::string&) { return TWO_PHONES; });
  auto found = run_sync(rt, find_provider("00008101-00FF", mux.path()));
  ASSERT_TRUE(found) << err(found.error());
  EXPECT_EQ(found->device_id, 9u);
  EXPECT_EQ(found->label, "voxtrel");
  EXPECT_EQ(err(run_sync(rt, find_provider("nope", mux.path())).error()), "DeviceNotFound");
  EXPECT_NE(mux.requests.at(0).find("<string>ListDevices</string>"), std::string::npos);
}

TEST(IosMuxClient, ConnectsAndReadsThePairRecordOrSaysWhyNot) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  const Provider phone{"00008030-001A", 4, "voxtrel", ""};
  struct Case {
    std::string answer;
    std::string connect, pair;
  };
  const Case cases[] = {
      {reply("<key>Number</key><integer>3</integer>"), "Usbmuxd(ConnectionRefused)",
       "UnexpectedResponse(\"missing PairRecordData in pair record response\")"},
      {"\x05\0\0\0", "Socket(\"End of file\")", "Socket(\"End of file\")"},
      {std::string("\x08\0\0\0", 4) + std::string(12, '\0'), "Socket(\"usbmuxd message shorter than its header\")",
       "Socket(\"usbmuxd message shorter than its header\")"},
  };
  for (const auto& c : cases) {
    FakeMux mux([&](const std::string&) { return c.answer; });
    Provider at = phone;
    at.mux_path = mux.path();
    EXPECT_EQ(err(run_sync(rt, connects(at)).error()), c.connect);
    EXPECT_EQ(err(run_sync(rt, read_pair_record_data(at)).error()), c.pair);
  }
  FakeMux ok([](const std::string&) { return reply("<key>Number</key><integer>0</integer>"); });
  Provider at = phone;
  at.mux_path = ok.path();
  EXPECT_TRUE(run_sync(rt, connects(at)));
  EXPECT_NE(ok.requests.at(0).find("<integer>32498</integer>"), std::string::npos);
}

TEST(IosMuxClient, SaysSocketWhenNoServiceListensOrItNeverAnswers) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  auto result = run_sync(rt, mux_devices("/nonexistent/usbmuxd"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(err(result.error()).starts_with("Socket(")) << err(result.error());

  FakeMux silent([](const std::string&) { return std::string(); });
  auto waited = run_sync(rt, mux_devices(silent.path(), std::chrono::milliseconds(200)));
  ASSERT_FALSE(waited);
  EXPECT_EQ(err(waited.error()), "Socket(\"no answer within 200 ms\")");
}

}  // namespace
}  // namespace voxtrel::ios
