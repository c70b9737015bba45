// Owning libplist values and the few reads and writes the simulated phone needs.
#pragma once
#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrel::sim::ios {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

enum class PlistForm { xml, binary };

// Either form; null unless the bytes are a whole property list whose top level is a dictionary.
Plist parse_dict(std::string_view bytes);
std::string serialize(plist_t node, PlistForm form);

// Reads of one dictionary entry; empty when missing or of another type.
std::optional<std::string> get_string(plist_t dict, const char* key);
std::optional<std::uint64_t> get_uint(plist_t dict, const char* key);
std::optional<std::string> get_data(plist_t dict, const char* key);
std::optional<bool> get_bool(plist_t dict, const char* key);
// The texts of an array entry; empty when missing, non-text elements skipped.
std::optional<std::vector<std::string>> get_strings(plist_t dict, const char* key);

// Builds a dictionary in insertion order, as the phone writes its replies.
class Dict {
public:
  Dict() : node_(plist_new_dict()) {}
  Dict& text(const char* key, std::string_view value);
  Dict& uint(const char* key, std::uint64_t value);
  Dict& boolean(const char* key, bool value);
  Dict& data(const char* key, std::string_view bytes);
  // Takes ownership of `value`.
  Dict& node(const char* key, Plist value);
  plist_t get() const { return node_.get(); }
  Plist release() { return std::move(node_); }

private:
  Plist node_;
};

}  // namespace voxtrel::sim::ios
