// The iPhone side as the rest of the core sees it. Every operation is a coroutine on the
// runtime's workers and never blocks the thread that runs it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "records.hpp"

namespace voxtrel::ios {

asio::awaitable<phones::Result<std::vector<phones::Device>>> list_devices();
// The same with usbmuxd at another socket (tests).
asio::awaitable<phones::Result<std::vector<phones::Device>>> list_devices_at(std::string mux_path);
asio::awaitable<phones::Result<std::vector<phones::App>>> list_apps(std::string udid);
asio::awaitable<phones::Result<void>> uninstall_app(std::string udid, std::string bundle_id);
// The same with usbmuxd at another socket and another wait for each of the phone's replies (tests).
asio::awaitable<phones::Result<std::vector<phones::App>>> list_apps_at(std::string udid, std::string mux_path,
                                                                        std::chrono::milliseconds reply_limit);
asio::awaitable<phones::Result<void>> uninstall_app_at(std::string udid, std::string bundle_id, std::string mux_path,
                                                       std::chrono::milliseconds reply_limit);
asio::awaitable<phones::Result<void>> app_icons(std::string udid, std::vector<std::string> bundle_ids,
                                                std::vector<std::string> versions,
                                                std::optional<std::filesystem::path> icon_folder,
                                                phones::IconCallback on_icon);
// The same with usbmuxd at another socket (tests). `on_icon` is called on the runtime's workers.
asio::awaitable<phones::Result<void>> app_icons_at(std::string udid, std::vector<std::string> bundle_ids,
                                                   std::vector<std::string> versions,
                                                   std::optional<std::filesystem::path> icon_folder,
                                                   phones::IconCallback on_icon, std::string mux_path);

}  // namespace voxtrel::ios
