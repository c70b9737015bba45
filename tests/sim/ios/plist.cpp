#include "sim/ios/plist.hpp"

#include <cstdlib>
#include <limits>

namespace voxtrel::sim::ios {

namespace {

struct CharFree {
  void operator()(char* text) const { std::free(text); }
};
using OwnedChars = std::unique_ptr<char, CharFree>;

plist_t item(plist_t dict, const char* key, plist_type type) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  const plist_t node = plist_dict_get_item(dict, key);
  return node && plist_get_node_type(node) == type ? node : nullptr;
}

}  // namespace

Plist parse_dict(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
  Plist owned(node);
  if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT) return nullptr;
  return owned;
}

std::string serialize(plist_t node, PlistForm form) {
  char* out = nullptr;
  std::uint32_t length = 0;
  if (form == PlistForm::xml) {
    plist_to_xml(node, &out, &length);
    std::string text(out ? out : "", out ? length : 0);
    plist_to_xml_free(out);
    return text;
  }
  plist_to_bin(node, &out, &length);
  std::string bytes(out ? out : "", out ? length : 0);
  plist_to_bin_free(out);
  return bytes;
}

std::optional<std::string> get_string(plist_t dict, const char* key) {
  const plist_t node = item(dict, key, PLIST_STRING);
  if (!node) return std::nullopt;
  char* raw = nullptr;
  plist_get_string_val(node, &raw);
  OwnedChars owned(raw);
  return std::string(raw ? raw : "");
}

std::optional<std::uint64_t> get_uint(plist_t dict, const char* key) {
  const plist_t node = item(dict, key, PLIST_UINT);
  if (!node) return std::nullopt;
  std::uint64_t value = 0;
  plist_get_uint_val(node, &value);
  return value;
}

std::optional<bool> get_bool(plist_t dict, const char* key) {
  const plist_t node = item(dict, key, PLIST_BOOLEAN);
  if (!node) return std::nullopt;
  std::uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

std::optional<std::string> get_data(plist_t dict, const char* key) {
  const plist_t node = item(dict, key, PLIST_DATA);
  if (!node) return std::nullopt;
  char* raw = nullptr;
  std::uint64_t length = 0;
  plist_get_data_val(node, &raw, &length);
  OwnedChars owned(raw);
  return std::string(raw ? raw : "", raw ? length : 0);
}

std::optional<std::vector<std::string>> get_strings(plist_t dict, const char* key) {
  const plist_t node = item(dict, key, PLIST_ARRAY);
  if (!node) return std::nullopt;
  std::vector<std::string> texts;
  const auto size = plist_array_get_size(node);
  for (std::uint32_t i = 0; i < size; ++i) {
    const plist_t element = plist_array_get_item(node, i);
    if (plist_get_node_type(element) != PLIST_STRING) continue;
    char* raw = nullptr;
    plist_get_string_val(element, &raw);
    OwnedChars owned(raw);
    texts.emplace_back(raw ? raw : "");
  }
  return texts;
}

Dict& Dict::text(const char* key, std::string_view value) {
  plist_dict_set_item(node_.get(), key, plist_new_string(std::string(value).c_str()));
  return *this;
}

Dict& Dict::uint(const char* key, std::uint64_t value) {
  plist_dict_set_item(node_.get(), key, plist_new_uint(value));
  return *this;
}

Dict& Dict::boolean(const char* key, bool value) {
  plist_dict_set_item(node_.get(), key, plist_new_bool(value ? 1 : 0));
  return *this;
}

Dict& Dict::data(const char* key, std::string_view bytes) {
  plist_dict_set_item(node_.get(), key, plist_new_data(bytes.data(), bytes.size()));
  return *this;
}

Dict& Dict::node(const char* key, Plist value) {
  plist_dict_set_item(node_.get(), key, value.release());
  return *this;
}

}  // namespace voxtrel::sim::ios
