#include "sim/ios/faults.hpp"

#include "sim/ios/frames.hpp"

namespace voxtrel::sim::ios {

bool send_garbage(Stream& stream) {
  return stream.write_all(encode_frame("\x01\x02 this is not a property list \xff\xfe"));
}

bool send_truncated(Stream& stream, plist_t reply, PlistForm form) {
  const std::string frame = encode_frame(serialize(reply, form));
  // The length prefix and half the body: a reader that trusts its parser over the length would
  // take a prefix of the XML for the whole reply.
  return stream.write_all(std::string_view(frame).substr(0, 4 + (frame.size() - 4) / 2));
}

bool play_fault(const Fault& fault, Stream& stream, PlistForm form, const Context& context,
                const std::function<Plist()>& next) {
  switch (fault.kind) {
    case Fault::Kind::drop: return false;
    case Fault::Kind::stall: stream.wait_for_close(); return false;
    case Fault::Kind::error: {
      Dict reply;
      if (fault.error) reply.text("Error", *fault.error);
      if (fault.description) reply.text("ErrorDescription", *fault.description);
      return send_frame(stream, reply.get(), form);
    }
    case Fault::Kind::garbage: return send_garbage(stream);
    case Fault::Kind::oversized: {
      if (stream.write_all(std::string_view("\xff\xff\xff\xf0", 4))) stream.wait_for_close();
      return false;
    }
    case Fault::Kind::truncate: {
      Dict complete;
      complete.text("Status", "Complete");
      send_truncated(stream, complete.get(), form);
      return false;
    }
    case Fault::Kind::endless: {
      if (!next) {
        stream.wait_for_close();
        return false;
      }
      // Until the client gives up and its end of the connection refuses the next reply.
      for (;;) {
        if (fault.interval.count() > 0 && !context.stopper.sleep(fault.interval)) return false;
        if (context.stopper.stopped()) return false;
        const Plist reply = next();
        if (!send_frame(stream, reply.get(), form)) return false;
      }
    }
  }
  return false;
}

}  // namespace voxtrel::sim::ios
