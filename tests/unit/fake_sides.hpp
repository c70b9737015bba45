// Side functions for tests: each records how it was called and answers what the test set.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phones.hpp"

namespace voxtrel::test_support {

struct FakeSides {
  std::mutex lock;
  std::vector<std::string> calls;  // "side:operation:arguments"
  std::thread::id android_thread;

  voxtrel::Result<std::vector<phones::Device>> ios_devices = std::vector<phones::Device>{};
  voxtrel::Result<std::vector<phones::Device>> android_devices = std::vector<phones::Device>{};
  voxtrel::Result<std::vector<phones::App>> apps = std::vector<phones::App>{};
  voxtrel::Result<void> uninstall{};
  std::vector<phones::IconEvent> icons;  // delivered by the iPhone icon side and the Android label side
  std::vector<phones::LabelEvent> labels;  // delivered by the Android label side
  voxtrel::Result<void> labels_result{};
  voxtrel::Result<phones::Usage> usage = phones::Usage{};
  std::optional<std::filesystem::path> icon_folder_seen;
  bool android_throws = false;
  voxtrel::Result<phones::CacheClearing> clearing = phones::CacheClearing{};
  voxtrel::Result<phones::ArchiveSupport> archive_support = phones::ArchiveSupport{};
  voxtrel::Result<void> archive{};

  void record(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }

  phones::Sides sides() {
    return phones::Sides{
        .android_list_devices = [this]() -> voxtrel::Result<std::vector<phones::Device>> {
          record("android:list_devices");
          android_thread = std::this_thread::get_id();
          if (android_throws) throw std::runtime_error("usb library crashed");
          return android_devices;
        },
        .android_list_apps =
            [this](const std::string& udid) {
              record("android:list_apps:" + udid);
              android_thread = std::this_thread::get_id();
              return apps;
            },
        .android_uninstall =
            [this](const std::string& udid, const std::string& bundle_id) {
              record("android:uninstall:" + udid + "," + bundle_id);
              android_thread = std::this_thread::get_id();
              return uninstall;
            },
        .android_app_usage =
            [this](const std::string& udid, const std::vector<std::string>& ids) {
              std::string call = "android:app_usage:" + udid;
              for (const auto& id : ids) call += "," + id;
              record(call);
              android_thread = std::this_thread::get_id();
              return usage;
            },
        .android_app_labels =
            [this](const std::string& udid, const std::vector<std::string>& ids,
                   std::optional<std::filesystem::path> folder, phones::LabelCallback on_label,
                   phones::IconCallback on_icon) {
              std::string call = "android:app_labels:" + udid;
              for (const auto& id : ids) call += "," + id;
              record(call);
              android_thread = std::this_thread::get_id();
              icon_folder_seen = folder;
              for (const auto& label : labels) on_label(label);
              for (const auto& icon : icons) on_icon(icon);
              return labels_result;
            },
        // Copies and putting back are exercised against the simulated phone, not through these.
        .android_copy_app = {},
        .android_put_back = {},
        .ios_list_devices = [this]() -> asio::awaitable<voxtrel::Result<std::vector<phones::Device>>> {
          record("ios:list_devices");
          co_return ios_devices;
        },
        .ios_list_apps = [this](std::string udid) -> asio::awaitable<voxtrel::Result<std::vector<phones::App>>> {
          record("ios:list_apps:" + udid);
          co_return apps;
        },
        .ios_uninstall_app = [this](std::string udid, std::string bundle_id) -> asio::awaitable<voxtrel::Result<void>> {
          record("ios:uninstall_app:" + udid + "," + bundle_id);
          co_return uninstall;
        },
        .ios_app_icons = [this](std::string udid, std::vector<std::string> ids, std::vector<std::string> versions,
                                std::optional<std::filesystem::path> folder,
                                phones::IconCallback on_icon) -> asio::awaitable<voxtrel::Result<void>> {
          std::string call = "ios:app_icons:" + udid;
          for (const auto& id : ids) call += "," + id;
          call += "|" + std::to_string(versions.size());
          record(call);
          icon_folder_seen = folder;
          for (const auto& icon : icons) on_icon(icon);
          co_return voxtrel::Result<void>{};
        },
        .android_clear_caches =
            [this](const std::string& udid) {
              record("android:clear_caches:" + udid);
              android_thread = std::this_thread::get_id();
              return clearing;
            },
        .android_archive_support =
            [this](const std::string& udid, const std::vector<std::string>& ids) {
              std::string call = "android:archive_support:" + udid;
              for (const auto& id : ids) call += "," + id;
              record(call);
              android_thread = std::this_thread::get_id();
              return archive_support;
            },
        .android_archive =
            [this](const std::string& udid, const std::string& bundle_id) {
              record("android:archive:" + udid + "," + bundle_id);
              android_thread = std::this_thread::get_id();
              return archive;
            },
    };
  }
};

}  // namespace voxtrel::test_support
