#include "ios/plist.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace voxtrel::ios::plist {

namespace {

AccessError too_large(std::string what) { return error("Plist", "property list " + std::move(what)); }

// Element nesting and element count of an XML list, counted generously: every tag that opens
// counts, and a closing tag closes only the element of its own name. A list that libplist
// reads never nests deeper or holds more nodes than counted here.
std::expected<void, AccessError> check_xml(std::string_view text) {
  std::vector<std::string_view> open;
  std::size_t nodes = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    std::size_t end = text.find('>', at);
    if (end == std::string_view::npos) break;
    std::string_view tag = text.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag.empty() || tag.front() == '!' || tag.front() == '?') continue;
    bool closing = tag.front() == '/';
    if (closing) tag.remove_prefix(1);
    std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (closing) {
      if (!open.empty() && open.back() == name) open.pop_back();
      continue;
    }
    if (++nodes > MAX_PLIST_NODES) return std::unexpected(too_large("has too many elements"));
    if (tag.ends_with('/')) continue;
    open.push_back(name);
    if (open.size() > MAX_PLIST_DEPTH) return std::unexpected(too_large("nested too deeply"));
  }
  return {};
}

// The binary form (Apple's "bplist00") is an object table: containers refer to other objects by
// index, so one object may be reached along many paths, and libplist makes a node for each
// path. Each object's expansion (nodes, data, nesting) is worked out once and added up for
// every reference to it, stopping at the caps.
class BinaryShape {
 public:
  explicit BinaryShape(std::string_view bytes) : bytes_(bytes) {}

  std::expected<void, AccessError> check() {
    constexpr std::size_t TRAILER = 32;
    if (bytes_.size() < 8 + TRAILER) return std::unexpected(malformed());
    const std::size_t trailer = bytes_.size() - TRAILER;
    offset_size_ = byte(trailer + 6);
    ref_size_ = byte(trailer + 7);
    const std::uint64_t objects = number(trailer + 8, 8);
    const std::uint64_t root = number(trailer + 16, 8);
    const std::uint64_t table = number(trailer + 24, 8);
    // The checks libplist makes, and sizes libplist reads only as 1 to 8 bytes.
    if (offset_size_ == 0 || offset_size_ > 8 || ref_size_ == 0 || ref_size_ > 8 || objects == 0 ||
        root >= objects || table < 8 || table >= trailer || objects > (trailer - table) / offset_size_)
      return std::unexpected(malformed());
    objects_ = objects;
    table_ = static_cast<std::size_t>(table);

    std::vector<Open> path;  // the containers being added up, from the top down
    std::unordered_map<std::uint64_t, std::optional<Expansion>> seen;  // none: still open
    std::uint64_t index = root;
    for (;;) {
      std::optional<Expansion> finished;
      if (auto known = seen.find(index); known != seen.end()) {
        // A container inside itself: libplist refuses it as well.
        if (!known->second) return std::unexpected(too_large("nested too deeply"));
        finished = known->second;
      } else {
        if (seen.size() >= MAX_PLIST_NODES) return std::unexpected(too_large("has too many elements"));
        auto object = read(index);
        if (!object) return std::unexpected(object.error());
        if (object->count == 0) {
          finished = object->total;
          seen.emplace(index, finished);
        } else {
          if (path.size() >= MAX_PLIST_DEPTH) return std::unexpected(too_large("nested too deeply"));
          seen.emplace(index, std::nullopt);
          path.push_back(*object);
        }
      }
      // Hands finished objects up until a container has a reference left to follow.
      for (;;) {
        if (finished) {
          if (path.empty()) return {};
          if (auto added = add(path.back().total, *finished); !added) return added;
          finished.reset();
        }
        Open& top = path.back();
        if (top.next < top.count) {
          index = number(top.refs + static_cast<std::size_t>(top.next) * ref_size_, ref_size_);
          ++top.next;
          if (index >= objects_) return std::unexpected(malformed());
          break;
        }
        finished = top.total;
        seen[top.index] = top.total;
        path.pop_back();
      }
    }
  }

 private:
  // What libplist makes of one object and everything under it.
  struct Expansion {
    std::uint64_t nodes = 1;
    std::uint64_t payload = 0;  // bytes of texts and data
    std::size_t depth = 0;      // containers nested in it, itself included
  };
  struct Open {
    std::uint64_t index = 0;
    std::size_t refs = 0;     // where the container's references start
    std::uint64_t count = 0;  // references to follow: one per item, two per dictionary entry
    std::uint64_t next = 0;   // the next one to follow
    Expansion total;          // itself and what was added up so far
  };

  static AccessError malformed() { return error("Plist", "not a property list"); }

  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  std::uint64_t number(std::size_t at, std::size_t size) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | byte(at + i);
    return value;
  }

  static std::expected<void, AccessError> add(Expansion& total, const Expansion& part) {
    total.nodes += part.nodes;  // neither sum can wrap: each part was checked against its cap
    total.payload += part.payload;
    total.depth = std::max(total.depth, part.depth + 1);
    if (total.nodes > MAX_PLIST_NODES) return std::unexpected(too_large("has too many elements"));
    if (total.payload > MAX_PLIST_BYTES) return std::unexpected(too_large("holds too much data"));
    if (total.depth > MAX_PLIST_DEPTH) return std::unexpected(too_large("nested too deeply"));
    return {};
  }

  // The object at `index`: its own node and payload and, for a container, its references.
  std::expected<Open, AccessError> read(std::uint64_t index) const {
    const std::uint64_t at = number(table_ + static_cast<std::size_t>(index) * offset_size_, offset_size_);
    if (at < 8 || at >= table_) return std::unexpected(malformed());
    std::size_t p = static_cast<std::size_t>(at);
    const unsigned type = byte(p) & 0xF0;
    std::uint64_t size = byte(p) & 0x0F;
    ++p;
    const bool sized = type == 0x40 || type == 0x50 || type == 0x60 || type == 0xA0 || type == 0xC0 || type == 0xD0;
    if (sized && size == 0x0F) {
      // The size follows as an integer object of 1, 2, 4 or 8 bytes.
      if (p >= table_ || (byte(p) & 0xF0) != 0x10 || (byte(p) & 0x0F) > 3) return std::unexpected(malformed());
      const std::size_t width = std::size_t{1} << (byte(p) & 0x0F);
      if (p + 1 + width > table_) return std::unexpected(malformed());
      size = number(p + 1, width);
      p += 1 + width;
    }
    Open object;
    object.index = index;
    switch (type) {
      case 0x40: case 0x50: object.total.payload = size; break;
      case 0x60: object.total.payload = size > MAX_PLIST_BYTES ? size : 4 * (size + 1); break;  // as UTF-8, at worst
      case 0xA0: case 0xC0: case 0xD0: {
        const std::uint64_t refs = type == 0xD0 ? 2 * size : size;
        if (size > table_ || refs > (table_ - p) / ref_size_) return std::unexpected(malformed());
        object.refs = p;
        object.count = refs;
        object.total.depth = 1;
        break;
      }
      default: break;
    }
    if (object.total.payload > MAX_PLIST_BYTES) return std::unexpected(too_large("holds too much data"));
    return object;
  }

  std::string_view bytes_;
  std::size_t offset_size_ = 0, ref_size_ = 0, table_ = 0;
  std::uint64_t objects_ = 0;
};

}  // namespace

std::expected<void, AccessError> check_shape(std::string_view bytes) {
  // libplist reads the binary form exactly when the bytes start with its magic word.
  if (bytes.starts_with("bplist00")) return BinaryShape(bytes).check();
  return check_xml(bytes);
}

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
  if (auto shape = check_shape(bytes); !shape) return std::unexpected(shape.error());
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

std::vector<plist_t> dict_values(plist_t dict) {
  std::vector<plist_t> values;
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return values;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it) return values;
  for (;;) {
    plist_t value = nullptr;
    // No key asked for: reading one is what asserts on a NUL inside it.
    plist_dict_next_item(dict, it, nullptr, &value);
    if (!value) break;
    values.push_back(value);
  }
  free(it);
  return values;
}

std::optional<std::string> text_of(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return std::string();
  return std::string(text, strnlen(text, static_cast<std::size_t>(length)));
}

std::optional<std::string> string_at(plist_t dict, const char* key) { return text_of(typed(dict, key, PLIST_STRING)); }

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
