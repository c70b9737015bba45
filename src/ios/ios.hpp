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

// A home-screen icon is a few kilobytes, sent in milliseconds; a phone that takes longer than
// this for one is not answering.
inline constexpr std::chrono::milliseconds ICON_REPLY_LIMIT{10000};

asio::awaitable<Result<std::vector<phones::Device>>> list_devices();
// The same with usbmuxd at another socket, another time for each phone and another patience with
// a phone waiting for trust (tests).
asio::awaitable<Result<std::vector<phones::Device>>> list_devices_at(
    std::string mux_path, std::chrono::milliseconds phone_limit,
    std::chrono::milliseconds trust_patience = TRUST_PATIENCE);
asio::awaitable<Result<std::vector<phones::App>>> list_apps(std::string udid);
asio::awaitable<Result<void>> uninstall_app(std::string udid, std::string bundle_id);
// The same with usbmuxd at another socket and other limits (tests).
asio::awaitable<Result<std::vector<phones::App>>> list_apps_at(std::string udid, std::string mux_path,
                                                               OperationLimits limits);
asio::awaitable<Result<void>> uninstall_app_at(std::string udid, std::string bundle_id, std::string mux_path,
                                               OperationLimits limits);
asio::awaitable<Result<void>> app_icons(std::string udid, std::vector<std::string> bundle_ids,
                                        std::vector<std::string> versions,
                                        std::optional<std::filesystem::path> icon_folder, phones::IconCallback on_icon);
// The same with usbmuxd at another socket and another wait for each icon (tests). `on_icon` is
// called on the runtime's workers.
asio::awaitable<Result<void>> app_icons_at(std::string udid, std::vector<std::string> bundle_ids,
                                           std::vector<std::string> versions,
                                           std::optional<std::filesystem::path> icon_folder,
                                           phones::IconCallback on_icon, std::string mux_path,
                                           std::chrono::milliseconds reply_limit = ICON_REPLY_LIMIT);

}  // namespace voxtrel::ios
