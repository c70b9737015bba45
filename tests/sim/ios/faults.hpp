// Replies that go wrong, as a scenario's FAULT asks, shared by lockdown and the services.
#pragma once
#include "sim/ios/context.hpp"
#include "sim/ios/phone_config.hpp"
#include "sim/ios/plist.hpp"
#include "sim/ios/stream.hpp"

#include <functional>

namespace voxtrel::sim::ios {

// A whole frame whose body is no property list.
bool send_garbage(Stream& stream);
// The first half of the frame of `reply`, then nothing: the caller closes the connection.
bool send_truncated(Stream& stream, plist_t reply, PlistForm form);

// Plays `fault` in place of the next reply. False when the connection ends here (closed, or a
// reply that never comes). An endless fault sends `next()` every interval until the client goes
// away; without `next` it stalls.
bool play_fault(const Fault& fault, Stream& stream, PlistForm form, const Context& context,
                const std::function<Plist()>& next = {});

}  // namespace voxtrel::sim::ios
