#include "android/apk/framework_colours.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace voxtrel::android::apk {

namespace {

// Generated from Debian's android-framework-res (/usr/share/android-framework-res/framework-res.apk)
// with `aapt dump --values resources framework-res.apk`: every colour marked PUBLIC in the
// default configuration, its value followed through references. Only public ids are kept: they
// are fixed across Android versions, private ones are not. The public colours that are colour
// state lists (res/color/*.xml, the text colours) are given as the list's default colour, picked
// as ColorStateList.onColorsChanged picks it (the last item without states, else the first).
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 29> COLOURS{{
    {0x01060000, 0xFFAAAAAA},  // darker_gray
    {0x01060001, 0xFFFFFFFF},  // primary_text_dark
    {0x01060002, 0xFFFFFFFF},  // primary_text_dark_nodisable
    {0x01060003, 0xFF000000},  // primary_text_light
    {0x01060004, 0xFF000000},  // primary_text_light_nodisable
    {0x01060005, 0xFFBEBEBE},  // secondary_text_dark
    {0x01060006, 0xFFBEBEBE},  // secondary_text_dark_nodisable
    {0x01060007, 0xFF323232},  // secondary_text_light
    {0x01060008, 0xFFBEBEBE},  // secondary_text_light_nodisable
    {0x01060009, 0xFF808080},  // tab_indicator_text
    {0x0106000a, 0xFF000000},  // widget_edittext_dark
    {0x0106000b, 0xFFFFFFFF},  // white
    {0x0106000c, 0xFF000000},  // black
    {0x0106000d, 0x00000000},  // transparent
    {0x0106000e, 0xFF000000},  // background_dark
    {0x0106000f, 0xFFFFFFFF},  // background_light
    {0x01060010, 0xFF808080},  // tertiary_text_dark
    {0x01060011, 0xFF808080},  // tertiary_text_light
    {0x01060012, 0xFF33B5E5},  // holo_blue_light
    {0x01060013, 0xFF0099CC},  // holo_blue_dark
    {0x01060014, 0xFF99CC00},  // holo_green_light
    {0x01060015, 0xFF669900},  // holo_green_dark
    {0x01060016, 0xFFFF4444},  // holo_red_light
    {0x01060017, 0xFFCC0000},  // holo_red_dark
    {0x01060018, 0xFFFFBB33},  // holo_orange_light
    {0x01060019, 0xFFFF8800},  // holo_orange_dark
    {0x0106001a, 0xFFAA66CC},  // holo_purple
    {0x0106001b, 0xFF00DDFF},  // holo_blue_bright
    {0x0106001c, 0xFF607D8B},  // system_notification_accent_color
}};

}  // namespace

std::optional<std::uint32_t> framework_colour(std::uint32_t id) {
  auto it = std::lower_bound(COLOURS.begin(), COLOURS.end(), id,
                             [](const auto& entry, std::uint32_t key) { return entry.first < key; });
  if (it == COLOURS.end() || it->first != id) return std::nullopt;
  return it->second;
}

}  // namespace voxtrel::android::apk
