// Lockdown: values for anyone, a TLS session for a computer whose pair record matches, and the
// services that session may start.
#include "sim/ios/faults.hpp"
#include "sim/ios/frames.hpp"
#include "sim/ios/services.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace voxtrel::sim::ios {

namespace {

// What a phone tells without a session even when locked.
constexpr std::array public_keys{"DeviceName", "ProductVersion", "ProductType", "BuildVersion", "DeviceClass",
                                 "UniqueDeviceID", "ProductName"};

Plist all_values(const PhoneConfig& config) {
  Dict values;
  values.text("BuildVersion", config.build_version)
      .text("CPUArchitecture", "arm64e")
      .text("DeviceClass", "iPhone")
      .text("DeviceColor", "1")
      .text("DeviceName", config.name)
      .text("HardwareModel", "D73AP")
      .text("ProductName", "iPhone OS")
      .text("ProductType", config.product_type)
      .text("ProductVersion", config.version)
      .text("SerialNumber", "F2LXK0QJ0D")
      .text("TimeZone", "Europe/Berlin")
      .text("UniqueDeviceID", config.udid)
      .text("ActivationState", "Activated")
      .boolean("PasswordProtected", true);
  return values.release();
}

class Lockdown {
public:
  Lockdown(Phone& phone, Stream& stream, Context& context) : phone_(phone), stream_(stream), context_(context) {}

  void run() {
    while (Plist request = read_frame(stream_)) {
      const std::string name = get_string(request.get(), "Request").value_or("");
      context_.log.line(phone_.config().udid + " lockdown " + name + detail(request.get(), name));
      const auto& fault = phone_.config().lockdown_fault;
      if (fault && answered_++ == fault->after) {
        if (!play_fault(*fault, stream_, phone_.form(), context_)) return;
        continue;
      }
      if (!answer(name, request.get())) return;
    }
  }

private:
  static std::string detail(plist_t request, const std::string& name) {
    if (name == "GetValue") return " " + get_string(request, "Key").value_or("");
    if (name == "StartService") return " " + get_string(request, "Service").value_or("");
    return "";
  }

  bool send(Dict& reply) { return send_frame(stream_, reply.get(), phone_.form()); }

  bool refuse(const std::string& request, const std::string& error) {
    Dict reply;
    reply.text("Request", request).text("Error", error);
    return send(reply);
  }

  bool answer(const std::string& name, plist_t request) {
    if (name == "QueryType") {
      Dict reply;
      reply.text("Request", name).text("Type", "com.apple.mobile.lockdown");
      return send(reply);
    }
    if (name == "GetValue") return get_value(request);
    if (name == "StartSession") return start_session(request);
    if (name == "StopSession") return stop_session(request);
    if (name == "StartService") return start_service(request);
    if (name == "ValidatePair") {
      if (!trusted(request)) return refuse(name, "InvalidHostID");
      Dict reply;
      reply.text("Request", name);
      return send(reply);
    }
    if (name == "Pair") return refuse(name, "PairingDialogResponsePending");
    if (name == "Goodbye") {
      Dict reply;
      reply.text("Request", name).text("Result", "Success");
      send(reply);
      return false;
    }
    return refuse(name, "InvalidRequest");
  }

  bool trusted(plist_t request) const {
    return phone_.has_record() && !phone_.config().trust_reset && get_string(request, "HostID") == phone_.host_id();
  }

  // Before the first unlock after a reboot the phone cannot use its pairing data and answers
  // PasswordProtected (usbmuxd pull request 65; libimobiledevice's lockdown.c maps the error to
  // LOCKDOWN_E_PASSWORD_PROTECTED). It comes before any check of the HostID.
  bool before_first_unlock(const std::string& request) const { return phone_.config().password_protected == request; }

  bool get_value(plist_t request) {
    const auto& config = phone_.config();
    const auto key = get_string(request, "Key");
    const auto domain = get_string(request, "Domain");
    Dict reply;
    reply.text("Request", "GetValue");
    if (key) reply.text("Key", *key);
    if (domain) reply.text("Domain", *domain);

    const auto configured = key ? config.value_errors.find(*key) : config.value_errors.end();
    const auto any = config.value_errors.find("*");
    const bool public_key = key && std::ranges::find(public_keys, *key) != public_keys.end();
    std::optional<std::string> error;
    if (configured != config.value_errors.end()) error = configured->second;
    else if (any != config.value_errors.end()) error = any->second;
    else if (config.locked && !session_ && !public_key) error = "DeviceLocked";
    else if (domain) error = "MissingValue";  // no domain holds anything here
    if (!wait_before_answering(key)) return false;
    if (error) return reply.text("Error", *error), send(reply);

    Plist values = all_values(config);
    if (!key) return reply.node("Value", std::move(values)), send(reply);
    const plist_t value = plist_dict_get_item(values.get(), key->c_str());
    if (!value) return reply.text("Error", "MissingValue"), send(reply);
    reply.node("Value", Plist(plist_copy(value)));
    return send(reply);
  }

  // False when the simulator stops meanwhile.
  bool wait_before_answering(const std::optional<std::string>& key) {
    const auto& delays = phone_.config().value_delays;
    auto delay = key ? delays.find(*key) : delays.end();
    if (delay == delays.end()) delay = delays.find("*");
    return delay == delays.end() || context_.stopper.sleep(delay->second);
  }

  bool start_session(plist_t request) {
    if (session_) return refuse("StartSession", "SessionActive");
    if (before_first_unlock("StartSession")) return refuse("StartSession", "PasswordProtected");
    if (!trusted(request)) return refuse("StartSession", "InvalidHostID");
    Dict reply;
    reply.text("Request", "StartSession").text("SessionID", "4E6F2B1C-9A3D-4F70-8C21-5B7E0D9A3C11").boolean("EnableSessionSSL", true);
    if (!send(reply)) return false;
    if (auto ok = stream_.start_tls(phone_.tls()); !ok) {
      context_.log.line(phone_.config().udid + " lockdown tls-failed " + ok.error());
      return false;
    }
    session_ = true;
    return true;
  }

  bool stop_session(plist_t) {
    if (!session_) return refuse("StopSession", "NoRunningSession");
    Dict reply;
    reply.text("Request", "StopSession");
    if (!send(reply)) return false;
    session_ = false;
    return stream_.stop_tls();
  }

  bool start_service(plist_t request) {
    const std::string service = get_string(request, "Service").value_or("");
    if (!session_) return refuse("StartService", "SessionInactive");
    if (before_first_unlock("StartService")) return refuse("StartService", "PasswordProtected");
    if (service != installation_proxy_name && service != springboard_name) return refuse("StartService", "InvalidService");
    const auto port = phone_.open_service(service);
    Dict reply;
    reply.text("Request", "StartService").text("Service", service).uint("Port", port);
    if (phone_.config().service_tls) reply.boolean("EnableServiceSSL", true);
    return send(reply);
  }

  Phone& phone_;
  Stream& stream_;
  Context& context_;
  bool session_ = false;
  std::uint32_t answered_ = 0;
};

}  // namespace

void serve_lockdown(Phone& phone, Stream& stream, Context& context) { Lockdown(phone, stream, context).run(); }

}  // namespace voxtrel::sim::ios
