// The iPhone side as the rest of the core sees it. Every operation is a coroutine on the
// runtime's workers and never blocks the thread that runs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ios/mux.hpp"
#include "records.hpp"

namespace voxtrel::ios {

// The phone list is asked for every few seconds while the page waits for a phone: each phone's
// connection and its two questions together get this long, and a phone that has not answered
// by then is listed with what is known.
inline constexpr std::chrono::milliseconds LISTING_PHONE_LIMIT{3000};

// How long a phone without a pair record is taken to be waiting for the user's Trust tap; after
// that its note says to plug it in again unlocked (usbmuxd asks for trust only when a phone is
// plugged in, and gives up on one that is locked then).
inline constexpr std::chrono::milliseconds TRUST_PATIENCE{30000};

// How far an app-management operation may go: the wait for each reply, the whole operation, and
// the most replies it takes. A phone may otherwise keep one going for ever with replies that
// never say it is done.
struct OperationLimits {
  std::chrono::milliseconds reply;
  std::chrono::milliseconds whole;
  std::size_t replies;
};

// A phone sizing hundreds of apps may think for a while before a page; an uninstall of an app
// with gigabytes of data may go quiet between progress replies. Each reply restarts the clock.
inline constexpr std::chrono::milliseconds BROWSE_REPLY_LIMIT{60000};
inline constexpr std::chrono::milliseconds UNINSTALL_REPLY_LIMIT{120000};
// The whole operation, however often the phone replies: a listing of thousands of apps takes
// seconds, removing the largest app a minute or two.
inline constexpr std::chrono::milliseconds BROWSE_TIME_LIMIT{300000};
inline constexpr std::chrono::milliseconds UNINSTALL_TIME_LIMIT{600000};
// Far above what a phone sends (pages of apps; a dozen progress steps); a peer replying without
// end is stopped here.
inline constexpr std::size_t MAX_BROWSE_REPLIES = 10000;
inline constexpr std::size_t MAX_UNINSTALL_REPLIES = 10000;

inline constexpr OperationLimits BROWSE_LIMITS{BROWSE_REPLY_LIMIT, BROWSE_TIME_LIMIT, MAX_BROWSE_REPLIES};
inline constexpr OperationLimits UNINSTALL_LIMITS{UNINSTALL_REPLY_LIMIT, UNINSTALL_TIME_LIMIT, MAX_UNINSTALL_REPLIES};

// A home-screen icon is a few kilobytes, sent in milliseconds; a phone that takes longer than
// this for one is not answering.
inline constexpr std::chrono::milliseconds ICON_REPLY_LIMIT{10000};

// Where the iPhone side finds usbmuxd and how long it waits for each phone: the system's, or a
// test's simulated phones with shorter waits.
struct Endpoints {
  std::string mux_path = MUX_ADDRESS;
  std::chrono::milliseconds listing_phone_limit = LISTING_PHONE_LIMIT;
  std::chrono::milliseconds trust_patience = TRUST_PATIENCE;
  OperationLimits browse = BROWSE_LIMITS;
  OperationLimits uninstall = UNINSTALL_LIMITS;
  std::chrono::milliseconds icon_reply = ICON_REPLY_LIMIT;
};

asio::awaitable<Result<std::vector<phones::Device>>> list_devices(Endpoints at);
asio::awaitable<Result<std::vector<phones::App>>> list_apps(Endpoints at, std::string udid);
asio::awaitable<Result<void>> uninstall_app(Endpoints at, std::string udid, std::string bundle_id);
// `on_icon` is called on the runtime's workers.
asio::awaitable<Result<void>> app_icons(Endpoints at, std::string udid, std::vector<std::string> bundle_ids,
                                        std::vector<std::string> versions,
                                        std::optional<std::filesystem::path> icon_folder, phones::IconCallback on_icon);

}  // namespace voxtrel::ios
