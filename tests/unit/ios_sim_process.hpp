// The iPhone simulator program on a socket of its own, for tests of the iPhone side.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
    // Spawned, not forked: the runtime's threads may hold the allocator's lock at a fork, and a
    // child that then builds a string waits for it forever (a hang seen under AddressSanitizer).
    const std::string socket = path.string(), scenario = (dir / "scenario.json").string(), log = (dir / "requests.log").string();
    const char* argv[] = {VOXTREL_IOS_SIM, "--socket", socket.c_str(), "--scenario", scenario.c_str(), "--log", log.c_str(), nullptr};
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    EXPECT_EQ(::posix_spawn(&pid, VOXTREL_IOS_SIM, &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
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
    if (pid > 0) {  // never kill(-1): that would signal every process of the user
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the simulator ended badly: " << status;
    }
    std::filesystem::remove_all(dir);
  }
};

}  // namespace voxtrel::test_support
