// Lockdown, sessions with the pair record's TLS and services, against simulated iPhones served
// in-process on a socket of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ios/ios.hpp"
#include "ios/lockdown.hpp"
#include "ios_sim_process.hpp"
#include "run_sync.hpp"

namespace voxtrel::phones {
void PrintTo(const Device& d, std::ostream* os) {
  *os << d.udid << " \"" << d.name << "\" " << d.os << " " << d.platform << " note: " << d.note.value_or("null");
}
}  // namespace voxtrel::phones

namespace voxtrel::ios {
namespace {

using namespace std::chrono_literals;
using test_support::run_sync;
using test_support::SimulatedPhone;
using test_support::UDID;

// The phone's name without a session, then a session and the app service.
Access<std::string> name_then_service(std::string mux) {
  auto provider = co_await find_provider(UDID, mux);
  if (!provider) co_return std::unexpected(provider.error());
  auto lockdown = co_await lockdown_connect(*provider);
  if (!lockdown) co_return std::unexpected(lockdown.error());
  auto name = co_await get_value(*lockdown, "DeviceName");
  if (!name) co_return std::unexpected(name.error());
  auto service = co_await connect_service(*provider, "com.apple.mobile.installation_proxy");
  if (!service) co_return std::unexpected(service.error());
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(name->get(), &length);
  co_return std::string(text ? text : "", length) + (service->tls ? " over TLS" : "");
}

TEST(IosLockdown, StartsASessionWithARealStylePairRecordAndOpensAService) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nlohmann::json::object(), "Quillon's iPhone"},  // certificates signed with SHA-1, as real records are
      {{{"service_tls", true}}, "Quillon's iPhone over TLS"},
      {{{"binary_plists", true}, {"digest", "sha256"}}, "Quillon's iPhone"},
      // Paired by the computer's own tools with named certificates, not only as Linux pairs.
      {{{"certificates", "named"}, {"service_tls", true}}, "Quillon's iPhone over TLS"},
      // A phone old enough to speak TLS 1.0 only is offered it.
      {{{"version", "9.3.5"}, {"service_tls", true}}, "Quillon's iPhone over TLS"},
  };
  for (const auto& [phone, expected] : cases) {
    SimulatedPhone sim(phone);
    auto result = run_sync(rt, name_then_service(sim.path.string()));
    ASSERT_TRUE(result) << err(result.error()) << " " << phone.dump();
    EXPECT_EQ(*result, expected);
  }
}

TEST(IosLockdown, SaysWhyAPhoneCannotBeRead) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"never_trusted", true}}, "UnexpectedResponse(\"missing PairRecordData in pair record response\")"},
      {{{"trust_reset", true}}, "InvalidHostID"},
      {{{"value_errors", {{"DeviceName", "DeviceLocked"}}}}, "DeviceLocked"},
      {{{"value_errors", {{"*", "GetProhibited"}}}}, "GetProhibited"},
      // A phone that does not present the certificate it was paired with is told nothing.
      {{{"impostor", true}}, "DeviceCertificateMismatch"},
      {{{"impostor", true}, {"certificates", "named"}}, "DeviceCertificateMismatch"},
      // Restarted and not unlocked since.
      {{{"password_protected", "StartSession"}}, "PasswordProtected"},
      {{{"password_protected", "StartService"}}, "PasswordProtected"},
      // The session started, then the phone refused this computer's certificate; a new phone
      // that speaks only TLS 1.0 is not offered it.
      {{{"trust_reset_tls", true}}, "Socket(\"TLS handshake failed"},
      {{{"tls_max", "1.0"}}, "Socket(\"TLS handshake failed"},
  };
  for (const auto& [phone, expected] : cases) {
    SimulatedPhone sim(phone);
    auto result = run_sync(rt, name_then_service(sim.path.string()));
    ASSERT_FALSE(result) << phone.dump();
    EXPECT_TRUE(err(result.error()).starts_with(expected)) << err(result.error()) << " " << phone.dump();
  }
}

// A phone plugged in before the user tapped Trust: listed with the note at once, with the other
// note once it has waited past the patience, and readable as soon as usbmuxd saves the record.
TEST(IosDevices, APhoneWaitingForTrustIsListedWithWhatToDoUntilItsRecordArrives) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(nlohmann::json{{"trust_pending", true}});
  auto note = [&](std::chrono::milliseconds patience) -> std::optional<std::string> {
    auto devices = run_sync(rt, list_devices({.mux_path = sim.path.string(), .listing_phone_limit = 10s, .trust_patience = patience}));
    EXPECT_TRUE(devices && devices->size() == 1) << (devices ? "" : devices.error());
    return devices && devices->size() == 1 ? (*devices)[0].note : std::optional<std::string>("(no phone)");
  };
  EXPECT_EQ(note(1h), NOTE_TAP_TRUST);
  EXPECT_EQ(note(0ms), NOTE_REPLUG);

  ::kill(sim.pid, SIGUSR1);  // the user taps Trust; usbmuxd saves the record
  const std::string trusted = std::string(UDID) + " trusted";
  // Polls the simulator's log for the line; the backstop only names what never came.
  const auto backstop = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    auto log = sim.log();
    if (std::ranges::find(log, trusted) != log.end()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), backstop) << "the simulator never said: " << trusted;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(note(0ms), std::nullopt);
  auto apps = run_sync(rt, list_apps({.mux_path = sim.path.string(), .browse = OperationLimits{10s, 30s, 100}}, UDID));
  EXPECT_TRUE(apps) << apps.error();
}

TEST(IosDevices, ListsPhonesOnACableWithWhatTheyTellAnyone) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  using D = phones::Device;
  const std::pair<nlohmann::json, std::vector<D>> cases[] = {
      // Listed once though also on the network; a phone that does not trust this computer is
      // listed too, with what to do.
      {{{"connections", {"network", "usb"}}, {"never_trusted", true}},
       {D{UDID, "Quillon's iPhone", "iOS 17.5.1", "ios", std::string(NOTE_TAP_TRUST)}}},
      {{{"trust_reset", true}}, {D{UDID, "Quillon's iPhone", "iOS 17.5.1", "ios", std::string(NOTE_TRUST_LOST)}}},
      {{{"trust_reset_tls", true}}, {D{UDID, "Quillon's iPhone", "iOS 17.5.1", "ios", std::string(NOTE_TRUST_LOST)}}},
      {{{"impostor", true}}, {D{UDID, "Quillon's iPhone", "iOS 17.5.1", "ios", std::string(NOTE_TRUST_LOST)}}},
      {{{"password_protected", "StartSession"}}, {D{UDID, "Quillon's iPhone", "iOS 17.5.1", "ios", std::string(NOTE_UNLOCK)}}},
      // Paired as Linux pairs, or with named certificates; an old phone over its old TLS.
      {{{"certificates", "named"}}, {D{UDID, "Quillon's iPhone", "iOS 17.5.1", "ios", std::nullopt}}},
      {{{"version", "9.3.5"}}, {D{UDID, "Quillon's iPhone", "iOS 9.3.5", "ios", std::nullopt}}},
      {{{"connections", {"network"}}}, {}},
      {{{"value_errors", {{"ProductVersion", "GetProhibited"}}}}, {D{UDID, "Quillon's iPhone", "iOS ", "ios", std::nullopt}}},
      {{{"value_errors", {{"*", "DeviceLocked"}}}}, {D{UDID, "", "iOS ", "ios", std::nullopt}}},
  };
  for (const auto& [phone, expected] : cases) {
    SimulatedPhone sim(phone);
    auto devices = run_sync(rt, list_devices({.mux_path = sim.path.string(), .listing_phone_limit = LISTING_PHONE_LIMIT}));
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ(*devices, expected) << phone.dump();
  }
  auto none = run_sync(rt, list_devices({.mux_path = "/nonexistent/usbmuxd", .listing_phone_limit = LISTING_PHONE_LIMIT}));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Socket(")) << none.error();
}

// The name asked with a short wait, then the version on the same connection: what each gave.
Access<std::pair<std::string, std::string>> name_then_version(std::string mux) {
  auto provider = co_await find_provider(UDID, mux);
  if (!provider) co_return std::unexpected(provider.error());
  auto lockdown = co_await lockdown_connect(*provider);
  if (!lockdown) co_return std::unexpected(lockdown.error());
  std::string name_key = "DeviceName", version_key = "ProductVersion";
  auto name = co_await get_value(*lockdown, std::move(name_key), 400ms);
  auto version = co_await get_value(*lockdown, std::move(version_key), 5s);
  auto text = [](const std::expected<plist::Node, AccessError>& v) {
    if (!v) return err(v.error());
    std::uint64_t length = 0;
    const char* t = plist_get_string_ptr(v->get(), &length);
    return std::string(t ? t : "", length);
  };
  co_return std::pair{text(name), text(version)};
}

TEST(IosLockdown, AReplyThatCameTooLateIsNeverReadAsTheAnswerToTheNextRequest) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  // The name comes a second late; by then the version has been asked on the same connection.
  SimulatedPhone sim(nlohmann::json{{"value_delays", {{"DeviceName", 1000}}}});
  auto asked = run_sync(rt, name_then_version(sim.path.string()));
  ASSERT_TRUE(asked) << err(asked.error());
  EXPECT_EQ(asked->first, "Socket(\"no answer within 400 ms\")");
  // The connection is given up: the late name is not taken for the version.
  EXPECT_EQ(asked->second, "Socket(\"no answer within 400 ms\")");
}

// A phone of the scenario with these faults.
nlohmann::json listed_phone(std::string udid, std::string name, nlohmann::json faults) {
  faults["udid"] = std::move(udid);
  faults["name"] = std::move(name);
  faults["version"] = "17.0";
  return faults;
}

// The phones as listed with this deadline per phone: "udid|name|os", in the service's order.
std::vector<std::string> listed(const nlohmann::json& phones, std::chrono::milliseconds phone_limit) {
  runtime::Runtime rt(test_support::WORKERS, 1);
  SimulatedPhone sim(phones, 0);
  auto devices = run_sync(rt, list_devices({.mux_path = sim.path.string(), .listing_phone_limit = phone_limit}));
  EXPECT_TRUE(devices) << devices.error();
  std::vector<std::string> seen;
  for (const phones::Device& d : devices.value_or(std::vector<phones::Device>{})) {
    EXPECT_EQ(d.platform, "ios");
    EXPECT_EQ(d.note, std::nullopt);
    seen.push_back(d.udid + "|" + d.name + "|" + d.os);
  }
  return seen;
}

// Whatever one phone does, the list comes, each phone with what it told before it failed, and
// the phones after it are read whole. Every fault here ends the phone's turn by itself, so the
// deadline is a minute, never reached: no answer here depends on how busy the machine is.
TEST(IosDevices, APhoneThatFailsIsListedWithWhatItToldBeforeAndTheNextOneWhole) {
  const nlohmann::json phones = nlohmann::json::array({
      listed_phone("00008110-0000000000000001", "Healthy", nlohmann::json::object()),
      // Unplugged after telling its name.
      listed_phone("00008110-0000000000000005", "Unplugged", {{"lockdown_fault", {{"kind", "drop"}, {"after", 1}}}}),
      // Garbage instead of the name; the whole frame leaves the connection usable.
      listed_phone("00008110-0000000000000006", "Garbled", {{"lockdown_fault", {{"kind", "garbage"}}}}),
      // A length past any cap, and half a reply: nothing more is read from either.
      listed_phone("00008110-0000000000000007", "Oversized", {{"lockdown_fault", {{"kind", "oversized"}}}}),
      listed_phone("00008110-0000000000000008", "Cut Short", {{"lockdown_fault", {{"kind", "truncate"}}}}),
      listed_phone("00008110-0000000000000009", "Healthy Too", nlohmann::json::object()),
  });
  EXPECT_EQ(listed(phones, 60s), (std::vector<std::string>{
                                     "00008110-0000000000000001|Healthy|iOS 17.0",
                                     "00008110-0000000000000005|Unplugged|iOS ",
                                     "00008110-0000000000000006||iOS 17.0",
                                     "00008110-0000000000000007||iOS ",
                                     "00008110-0000000000000008||iOS ",
                                     "00008110-0000000000000009|Healthy Too|iOS 17.0",
                                 }));
}

// A phone whose time runs out is listed with what it told in time, and the list still comes.
// The deadline is shortened here. A late answer leaves well after the deadline (its wait starts
// when the question arrives, after the deadline was set), so it is late however slow the machine;
// what must come in time is given several seconds.
TEST(IosDevices, APhoneThatDoesNotAnswerInTimeIsListedWithWhatIsKnown) {
  // Nothing in time: the late name must not become the version.
  const nlohmann::json nothing = nlohmann::json::array({
      listed_phone("00008110-0000000000000002", "Late Name", {{"value_delays", {{"DeviceName", 1500}}}}),
      // Accepts the connection, then stays silent.
      listed_phone("00008110-0000000000000004", "Silent", {{"lockdown_fault", {{"kind", "stall"}}}}),
  });
  EXPECT_EQ(listed(nothing, 1000ms), (std::vector<std::string>{
                                         "00008110-0000000000000002||iOS ",
                                         "00008110-0000000000000004||iOS ",
                                     }));
  // The name in time, the version not; the next phone has a deadline of its own.
  const nlohmann::json half = nlohmann::json::array({
      listed_phone("00008110-0000000000000003", "Late Version", {{"value_delays", {{"ProductVersion", 6000}}}}),
      listed_phone("00008110-0000000000000001", "Healthy", nlohmann::json::object()),
  });
  EXPECT_EQ(listed(half, 5000ms), (std::vector<std::string>{
                                      "00008110-0000000000000003|Late Version|iOS ",
                                      "00008110-0000000000000001|Healthy|iOS 17.0",
                                  }));
}

}  // namespace
}  // namespace voxtrel::ios
