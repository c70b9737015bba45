#include "base/json.hpp"

namespace voxtrel {

std::string dump(const Json& j, int indent) { return j.dump(indent, ' ', false, Json::error_handler_t::replace); }
std::string dump(const nlohmann::json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json parse_json(std::string_view text) {
  using nlohmann::json;
  bool too_deep = false;
  // The parser itself does not recurse; it hands each level's depth to this check.
  auto within = [&too_deep](int depth, json::parse_event_t, json&) {
    too_deep = too_deep || depth > MAX_JSON_DEPTH;
    return !too_deep;
  };
  json value = json::parse(text, within, false);
  if (too_deep) return json(json::value_t::discarded);
  return value;
}

}  // namespace voxtrel
