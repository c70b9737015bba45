// Builds the phone's state from a scenario (JSON), or a plausible default phone.
#pragma once
#include "sim/android/phone_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::sim::android {

std::expected<PhoneState, std::string> load_scenario(const nlohmann::json& scenario);
std::expected<PhoneState, std::string> load_scenario_file(const std::filesystem::path& path);
PhoneState default_phone();

// The scenario a "personality" names, which the scenario's own fields then go over.
std::optional<nlohmann::json> personality(std::string_view name);
std::vector<std::string_view> personality_names();

// A realistic install path for a package: /data/app/~~RANDOM==/NAME-RANDOM==/base.apk.
std::string install_path(const std::string& name, std::uint64_t seed);

}  // namespace voxtrel::sim::android
