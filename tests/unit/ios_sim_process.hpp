// The iPhone simulator program on a socket of its own, for tests of the iPhone side.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace voxtrel::test_support {

inline const char* UDID = "00008110-001A2B3C4D5E6F70";

// A phone of the tests: this UDID, name and version unless the scenario gives its own.
inline nlohmann::json with_identity(nlohmann::json phone) {
  if (!phone.contains("udid")) phone["udid"] = UDID;
  if (!phone.contains("name")) phone["name"] = "Quillon's iPhone";
  if (!phone.contains("version")) phone["version"] = "17.5.1";
  return phone;
}

// The simulator program on a socket of its own, stopped when the test is done.
struct SimulatedPhone {
  std::filesystem::path dir;
  std::filesystem::path path;
  pid_t pid = -1;

  explicit SimulatedPhone(nlohmann::json phone) : SimulatedPhone(nlohmann::json::array({with_identity(std::move(phone))}), 0) {}

  // Several phones, each as the scenario gives it.
  SimulatedPhone(const nlohmann::json& phones, int) {
    static int count = 0;
    dir = std::filesystem::temp_directory_path() / ("voxtrel-ios-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    std::filesystem::create_directories(dir);
    path = dir / "usbmuxd";
    std::ofstream(dir / "scenario.json") << nlohmann::json{{"phones", phones}}.dump();
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      std::string socket = path.string(), scenario = (dir / "scenario.json").string(), log = (dir / "requests.log").string();
      ::execl(VOXTREL_IOS_SIM, VOXTREL_IOS_SIM, "--socket", socket.c_str(), "--scenario", scenario.c_str(), "--log",
              log.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // Ready once it says so.
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
    ::close(out[0]);
    EXPECT_TRUE(said.starts_with("listening ")) << said;
  }
  // Every request the phones saw, one per line ("mux ListDevices", "<udid> lockdown StartSession", …).
  std::vector<std::string> log() const {
    std::ifstream in(dir / "requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }

  ~SimulatedPhone() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the simulator ended badly: " << status;
    std::filesystem::remove_all(dir);
  }
};

}  // namespace voxtrel::test_support
