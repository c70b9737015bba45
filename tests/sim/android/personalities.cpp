// Phones as they come, named after what they play: each is a scenario the test's own scenario
// goes over ("personality": NAME).
#include "sim/android/scenario.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace voxtrel::sim::android {

namespace {

// A Galaxy S22 on Android 14 with a work profile and a Secure Folder.
//  - Users as `pm list users` shows them on such a phone (cocool97/adb_client issue 99):
//    "UserInfo{150:Secure Folder:10061030}", whose flags hold FLAG_PROFILE and
//    FLAG_MANAGED_PROFILE. The shell may not reach user 150, so `pm list packages` without
//    --user fails on it (Maestro issue 418 and pull request 421, a Galaxy S22 on Android 13;
//    mozilla/web-ext pull request 2904).
//  - The work profile holds copies of two of the owner's apps and one app of its own; the Secure
//    Folder one app of its own.
//  - Apps installed from app bundles: bundletool puts native code, screen densities and languages
//    into split_config.*.apk beside base.apk.
//  - One app came after the daily statistics were taken, so dumpsys diskstats does not know it.
//  - One app is an active device administrator: PackageManagerService.deletePackageX refuses it
//    with DELETE_FAILED_DEVICE_POLICY_MANAGER.
constexpr std::string_view galaxy_s22_secure_folder = R"({
  "sdk": 34,
  "props": {
    "ro.product.manufacturer": "samsung", "ro.product.brand": "samsung", "ro.product.model": "SM-S901B",
    "ro.product.marketname": null, "ro.product.name": "r0sxxx", "ro.product.device": "r0s",
    "ro.build.version.release": "14", "ro.serialno": "R5CT21K7XQE", "ro.crypto.state": "encrypted"
  },
  "users": [
    {"id": 0, "name": "Owner"},
    {"id": 10, "name": "Work profile", "profile": true},
    {"id": 150, "name": "Secure Folder", "profile": true, "closed": true}
  ],
  "current_user": 0,
  "packages": [
    {"name": "com.fernway.notes", "users": [0, 10], "app": 18874368, "data": 52428800, "cache": 6291456,
     "file_size": 13631488,
     "splits": [{"name": "config.arm64_v8a", "size": 3145728}, {"name": "config.xxhdpi", "size": 1048576},
                {"name": "config.de", "size": 262144}]},
    {"name": "org.kestrel.maps", "app": 96468992, "data": 209715200, "cache": 41943040, "file_size": 67108864,
     "splits": [{"name": "config.arm64_v8a", "size": 25165824}, {"name": "config.en", "size": 524288}]},
    {"name": "com.glimmer.camera", "users": [0, 10], "app": 41943040, "data": 12582912, "cache": 2097152,
     "file_size": 29360128},
    {"name": "io.nimbus.weather", "app": 7340032, "data": 1048576, "cache": 524288, "file_size": 4194304,
     "in_diskstats": false,
     "splits": [{"name": "config.arm64_v8a", "size": 2097152}, {"name": "config.xxhdpi", "size": 786432}]},
    {"name": "net.velvet.player", "app": 132120576, "data": 524288000, "cache": 104857600, "file_size": 92274688},
    {"name": "com.harbor.mail", "users": [10], "app": 35651584, "data": 73400320, "cache": 8388608, "file_size": 25165824},
    {"name": "com.umber.guard", "app": 9437184, "data": 2097152, "cache": 0, "file_size": 6291456,
     "uninstall_failure": "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]"},
    {"name": "com.saffron.recipes", "users": [150], "app": 25165824, "data": 4194304, "cache": 1048576,
     "file_size": 17825792},
    {"name": "com.android.settings", "path": "/system/priv-app/SecSettings/SecSettings.apk", "system": true,
     "users": [0, 10, 150], "app": 62914560, "data": 8388608, "cache": 1048576},
    {"name": "com.sec.android.app.launcher", "path": "/system/priv-app/TouchWizHome_2017/TouchWizHome_2017.apk",
     "system": true, "users": [0, 150], "app": 52428800, "data": 20971520, "cache": 4194304}
  ]
})";

// An Android 7.0 phone whose every pm prints a linker warning first. Android 5.1's and later
// dynamic linkers warn about ELF entries they do not use, and on some vendor builds a library that
// app_process loads carries them; bionic's DL_WARN writes the line to stderr as
// "WARNING: linker: PATH: unused DT entry: type 0x... arg 0x..." (the shape in kbox4/source issue 8
// and alexa/avs-device-sdk issue 946; leapdroid issue 53 shows `adb uninstall` printing a linker
// warning before its answer). The library named is this phone's own.
// Android 7 has am get-current-user (Am.java runGetCurrentUser), installs apps as
// /data/app/PACKAGE-N/base.apk, and has no daily app statistics in dumpsys diskstats yet.
constexpr std::string_view android_7_warning = R"({
  "sdk": 24,
  "props": {
    "ro.product.model": "NV-1607", "ro.product.marketname": "Norvane Aster 2", "ro.product.name": "aster2",
    "ro.product.device": "aster2", "ro.build.version.release": "7.0", "ro.serialno": "NV16070004321"
  },
  "packages": [
    {"name": "com.fernway.notes", "path": "/data/app/com.fernway.notes-1/base.apk", "app": 14680064,
     "data": 20971520, "cache": 3145728,
     "uninstall_warning": "WARNING: linker: /system/lib/libnorvane_perf.so: unused DT entry: type 0x6ffffffe arg 0x1e88"},
    {"name": "org.kestrel.maps", "path": "/data/app/org.kestrel.maps-2/base.apk", "app": 62914560,
     "data": 104857600, "cache": 20971520,
     "uninstall_warning": "WARNING: linker: /system/lib/libnorvane_perf.so: unused DT entry: type 0x6ffffffe arg 0x1e88"},
    {"name": "net.velvet.player", "path": "/data/app/net.velvet.player-1/base.apk", "app": 88080384,
     "data": 209715200, "cache": 52428800, "uninstall_failure": "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]",
     "uninstall_warning": "WARNING: linker: /system/lib/libnorvane_perf.so: unused DT entry: type 0x6ffffffe arg 0x1e88"},
    {"name": "com.android.settings", "path": "/system/priv-app/Settings/Settings.apk", "system": true,
     "app": 41943040, "data": 4194304, "cache": 524288}
  ]
})";

// An Android 13 phone whose parent or administrator limits what may go. Each app carries the
// refusal PackageManagerService.deletePackageVersioned gives it: DELETE_FAILED_USER_RESTRICTED
// while the user has DISALLOW_UNINSTALL_APPS, DELETE_FAILED_OWNER_BLOCKED for an app its owner
// blocked (DevicePolicyManager.setUninstallBlocked, getBlockUninstallForUser), and
// DELETE_FAILED_INTERNAL_ERROR for a removal the package manager fails on. Two apps may go.
constexpr std::string_view parental_controls_blocked = R"({
  "sdk": 33,
  "props": {
    "ro.product.model": "NV-2204", "ro.product.marketname": "Norvane Aster 4", "ro.product.name": "aster4",
    "ro.product.device": "aster4", "ro.build.version.release": "13", "ro.serialno": "NV22040007788"
  },
  "packages": [
    {"name": "com.pebble.guardian", "app": 23068672, "data": 6291456, "cache": 1048576,
     "uninstall_failure": "Failure [DELETE_FAILED_USER_RESTRICTED]"},
    {"name": "org.umber.homework", "app": 31457280, "data": 15728640, "cache": 2097152,
     "uninstall_failure": "Failure [DELETE_FAILED_OWNER_BLOCKED]"},
    {"name": "com.cinder.tutor", "app": 18874368, "data": 3145728, "cache": 524288,
     "uninstall_failure": "Failure [DELETE_FAILED_INTERNAL_ERROR]"},
    {"name": "com.fernway.notes", "app": 18874368, "data": 52428800, "cache": 6291456},
    {"name": "net.velvet.player", "app": 132120576, "data": 524288000, "cache": 104857600},
    {"name": "com.android.settings", "path": "/system/priv-app/Settings/Settings.apk", "system": true,
     "app": 41943040, "data": 4194304, "cache": 524288}
  ]
})";

// An Android 6.0 phone, as its userland and adbd were (AOSP's "Android's shell and utilities"
// notes; adbd's services.cpp): toybox 0.5.2-ish with stat, head and tail but no base64 (that came
// with Android 7), BSD dd, no shell protocol (so "shell:" runs through a terminal, CR LF and all),
// and the exec service that came with Android 5. Apps live in /data/app/PACKAGE-N/base.apk.
constexpr std::string_view android_6_toybox = R"({
  "sdk": 23,
  "props": {
    "ro.product.model": "NV-1503", "ro.product.marketname": "Norvane Aster", "ro.product.name": "aster",
    "ro.product.device": "aster", "ro.build.version.release": "6.0.1", "ro.serialno": "NV15030001234"
  },
  "packages": [
    {"name": "com.fernway.notes", "path": "/data/app/com.fernway.notes-1/base.apk", "app": 14680064,
     "data": 20971520, "cache": 3145728},
    {"name": "com.android.settings", "path": "/system/priv-app/Settings/Settings.apk", "system": true,
     "app": 41943040, "data": 4194304, "cache": 524288}
  ]
})";

// An Android 5.0 phone: toolbox's ls but no stat, no toybox at all, BSD dd, the exec service new
// in this release, no shell protocol (AOSP's "Android's shell and utilities" notes; adbd's
// services.cpp). Apps already live in /data/app/PACKAGE-N/base.apk.
constexpr std::string_view android_5_toolbox = R"({
  "sdk": 21,
  "props": {
    "ro.product.model": "NV-1411", "ro.product.marketname": "Norvane Pilot", "ro.product.name": "pilot",
    "ro.product.device": "pilot", "ro.build.version.release": "5.0.2", "ro.serialno": "NV14110009876"
  },
  "packages": [
    {"name": "com.fernway.notes", "path": "/data/app/com.fernway.notes-1/base.apk", "app": 14680064,
     "data": 20971520, "cache": 3145728},
    {"name": "com.android.settings", "path": "/system/priv-app/Settings/Settings.apk", "system": true,
     "app": 41943040, "data": 4194304, "cache": 524288}
  ]
})";

// An Android 15 phone that archives apps (PackageManagerShellCommand.runArchive, PackageArchiver).
// Apps came from different places, as dumpsys package shows in installerPackageName and
// updateOwnerPackageName: the phone's store, whose receiver of
// android.intent.action.UNARCHIVE_PACKAGE can restore an archived app; another store without
// that receiver, whose apps the shell would archive all the same (it skips verifySupportsUnarchival)
// but nothing would bring back; an app with no installer recorded; a widget with no launcher
// activity. The receiver's class name is this scenario's own.
constexpr std::string_view android_15_archive = R"({
  "sdk": 35,
  "props": {
    "ro.product.model": "NV-2410", "ro.product.marketname": "Norvane Aster 6", "ro.product.name": "aster6",
    "ro.product.device": "aster6", "ro.build.version.release": "15", "ro.serialno": "NV24100005150"
  },
  "storage": {"data_total_kb": 234881024, "data_free_kb": 61865984},
  "unarchive_receivers": ["com.android.vending/.UnarchiveReceiver"],
  "packages": [
    {"name": "com.android.vending", "path": "/product/priv-app/Phonesky/Phonesky.apk", "system": true,
     "app": 83886080, "data": 52428800, "cache": 16777216},
    {"name": "com.fernway.notes", "installer": "com.android.vending", "update_owner": "com.android.vending",
     "app": 18874368, "data": 52428800, "cache": 6291456},
    {"name": "org.kestrel.maps", "installer": "com.android.vending", "app": 96468992, "data": 209715200,
     "cache": 41943040},
    {"name": "net.velvet.player", "installer": "org.libre.store", "app": 132120576, "data": 524288000,
     "cache": 104857600},
    {"name": "com.glimmer.camera", "app": 41943040, "data": 12582912, "cache": 2097152},
    {"name": "com.pebble.clockwidget", "installer": "com.android.vending", "launchable": false, "app": 3145728,
     "data": 524288, "cache": 65536},
    {"name": "org.libre.store", "installer": "org.libre.store", "app": 12582912, "data": 8388608, "cache": 3145728}
  ]
})";

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> presets{{
    {"galaxy-s22-secure-folder", galaxy_s22_secure_folder},
    {"android-7-warning", android_7_warning},
    {"parental-controls-blocked", parental_controls_blocked},
    {"android-6-toybox", android_6_toybox},
    {"android-5-toolbox", android_5_toolbox},
    {"android-15-archive", android_15_archive},
}};

}  // namespace

std::optional<nlohmann::json> personality(std::string_view name) {
  for (const auto& [known, text] : presets)
    if (known == name) return nlohmann::json::parse(text);
  return std::nullopt;
}

std::vector<std::string_view> personality_names() {
  std::vector<std::string_view> names;
  for (const auto& [name, _] : presets) names.push_back(name);
  return names;
}

}  // namespace voxtrel::sim::android
