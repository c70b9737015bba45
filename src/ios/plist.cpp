#include "ios/plist.hpp"

#include <limits>

namespace voxtrel::ios::plist {

Node new_dict() { return Node(plist_new_dict()); }

void set_string(plist_t dict, const char* key, std::string_view value) {
  plist_dict_set_item(dict, key, plist_new_string(std::string(value).c_str()));
}

void set_uint(plist_t dict, const char* key, std::uint64_t value) {
  plist_dict_set_item(dict, key, plist_new_uint(value));
}

std::string to_xml(plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) return {};
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

std::expected<Node, AccessError> parse_dict(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(error("Plist", "property list too long"));
  plist_t raw = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  Node node(raw);
  if (!node) return std::unexpected(error("Plist", "not a property list"));
  if (plist_get_node_type(raw) != PLIST_DICT)
    return std::unexpected(error("Plist", "the top level is not a dictionary"));
  return node;
}

namespace {
plist_t typed(plist_t dict, const char* key, plist_type type) {
  plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
  return item && plist_get_node_type(item) == type ? item : nullptr;
}
}  // namespace

std::optional<std::string> string_at(plist_t dict, const char* key) {
  plist_t item = typed(dict, key, PLIST_STRING);
  if (!item) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  return std::string(text ? text : "", text ? length : 0);
}

std::optional<std::string> data_at(plist_t dict, const char* key) {
  plist_t item = typed(dict, key, PLIST_DATA);
  if (!item) return std::nullopt;
  char* data = nullptr;
  std::uint64_t length = 0;
  plist_get_data_val(item, &data, &length);
  std::string out(data ? data : "", data ? length : 0);
  std::free(data);
  return out;
}

std::optional<std::uint64_t> uint_at(plist_t dict, const char* key) {
  plist_t item = typed(dict, key, PLIST_UINT);
  if (!item) return std::nullopt;
  std::uint64_t value = 0;
  plist_get_uint_val(item, &value);
  return value;
}

std::optional<std::uint64_t> count_at(plist_t dict, const char* key) {
  auto value = uint_at(dict, key);
  if (!value || *value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return value;
  // The library keeps no public sign for the high half; its XML writer knows it. Rare: only
  // values of 2^63 and more come here.
  return to_xml(plist_dict_get_item(dict, key)).find("<integer>-") == std::string::npos ? value : std::nullopt;
}

std::optional<bool> bool_at(plist_t dict, const char* key) {
  plist_t item = typed(dict, key, PLIST_BOOLEAN);
  if (!item) return std::nullopt;
  std::uint8_t value = 0;
  plist_get_bool_val(item, &value);
  return value != 0;
}

std::optional<DeviceErrorReply> error_of(plist_t dict) {
  plist_t item = plist_dict_get_item(dict, "Error");
  if (!item) return std::nullopt;
  DeviceErrorReply reply;
  if (auto text = string_at(dict, "Error")) reply.error = *text;
  // Integers are kept as 64-bit words; a negative code reads back through the cast.
  else if (auto number = uint_at(dict, "Error")) reply.error = static_cast<std::int64_t>(*number);
  reply.error_string = string_at(dict, "ErrorString");
  reply.detailed_error = string_at(dict, "DetailedError");
  reply.error_description = string_at(dict, "ErrorDescription");
  return reply;
}

}  // namespace voxtrel::ios::plist
