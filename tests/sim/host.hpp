// The host's end, for driving a Session in tests: sends messages, reads back what the phone said.
#pragma once
#include "sim/android/message.hpp"
#include "sim/android/session.hpp"

#include <vector>

namespace voxtrel::sim::android::testing {

struct Host {
  Session& session;
  Decoder decoder{max_payload_limit};

  void send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string data = {},
            Session::Clock::time_point now = Session::Clock::now()) {
    session.receive(encode(Message{command, arg0, arg1, std::move(data)}, true), now);
  }
  std::vector<Message> replies() {
    decoder.feed(session.take_output());
    std::vector<Message> out;
    while (auto m = decoder.next()) out.push_back(std::move(*m));
    return out;
  }
};

}  // namespace voxtrel::sim::android::testing
