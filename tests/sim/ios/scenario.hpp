// Reads a scenario (JSON) into the phones to simulate; without one, a plausible single phone.
#pragma once
#include "sim/ios/phone_config.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace voxtrel::sim::ios {

std::expected<std::vector<PhoneConfig>, std::string> load_scenario(const nlohmann::json& scenario);
std::expected<std::vector<PhoneConfig>, std::string> load_scenario_file(const std::filesystem::path& path);
std::vector<PhoneConfig> default_phones();

// `count` made-up user apps, the same for the same seed.
std::vector<App> generate_apps(std::uint32_t count, std::uint64_t seed);

}  // namespace voxtrel::sim::ios
