#include "android/label_cache.hpp"

#include "base/display_name.hpp"
#include "base/json.hpp"
#include "cache/cache.hpp"

namespace voxtrel::android {

std::filesystem::path label_cache_file(const std::filesystem::path& folder, const LabelRequest& app,
                                       const FileIdentity& identity, std::string_view locale) {
  // Every part that can change what is shown; none of them holds a line feed.
  std::string key = app.package + '\n' + app.path + '\n' + std::to_string(identity.size) + '\n' +
                    std::to_string(identity.mtime) + '\n' + std::string(locale);
  return cache::entry_file(folder, key, ".json");
}

std::optional<Label> read_cached_label(const std::filesystem::path& file) {
  auto text = cache::read_entry(file);
  if (!text) return std::nullopt;
  auto json = parse_json(*text);
  if (!json.is_object()) return std::nullopt;
  Label label;
  for (auto [key, field] : {std::pair{"name", &label.name}, {"version", &label.version}, {"icon", &label.icon}}) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  if (!label.icon.empty() && !label.icon.starts_with("data:image/")) return std::nullopt;
  label.name = clean_display_name(label.name);
  label.icon = bounded_icon(std::move(label.icon));
  return label;
}

bool store_label(const std::filesystem::path& file, const Label& label, std::uint64_t cap) {
  nlohmann::ordered_json json{{"name", label.name}, {"version", label.version}, {"icon", bounded_icon(label.icon)}};
  return cache::store_entry(file, dump(json), cap);
}

std::string bounded_icon(std::string data_url) {
  if (data_url.size() > cache::MAX_ICON_URL_BYTES) return {};
  return data_url;
}

}  // namespace voxtrel::android
