// Property lists through libplist: building requests, writing XML, reading XML or binary
// replies whose top level must be a dictionary, and typed lookups.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <plist/plist.h>

#include "ios/errors.hpp"

namespace voxtrel::ios::plist {

struct Free {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, Free>;

Node new_dict();
// Keys keep the order in which they are set, in XML and binary output.
void set_string(plist_t dict, const char* key, std::string_view value);
void set_uint(plist_t dict, const char* key, std::uint64_t value);

// The XML form with its standard header and document type.
std::string to_xml(plist_t node);

// What one property list from a peer may expand into. libplist follows nesting by recursion
// and makes a node for every path to a shared binary object, so a short list could overflow the
// stack or allocate without end; real replies are a few levels deep and far below these.
inline constexpr std::size_t MAX_PLIST_DEPTH = 256;
inline constexpr std::size_t MAX_PLIST_NODES = std::size_t{1} << 20;
inline constexpr std::uint64_t MAX_PLIST_BYTES = std::uint64_t{64} << 20;  // texts and data, once expanded

// Whether libplist may be given these bytes: within the caps above, nesting and nodes counted
// generously. A "Plist" error otherwise.
std::expected<void, AccessError> check_shape(std::string_view bytes);

// XML or binary ("bplist00"), within the caps; anything else, or a top level that is not a dictionary, is a
// "Plist" error.
std::expected<Node, AccessError> parse_dict(std::string_view bytes);

// Lookups by key. (Never read a peer's keys with plist_dict_next_item: libplist 2.2 asserts
// that a key holds no NUL byte, and a binary list's keys may.)
std::optional<std::string> string_at(plist_t dict, const char* key);
std::optional<std::string> data_at(plist_t dict, const char* key);
std::optional<std::uint64_t> uint_at(plist_t dict, const char* key);
std::optional<bool> bool_at(plist_t dict, const char* key);
// The text of a string node; nothing for another node. (libplist's XML reader keeps the length
// of a text holding a NUL byte, but not its bytes past the NUL: the text ends there.)
std::optional<std::string> text_of(plist_t node);
// The values of a dictionary in its order, its keys unread (see above).
std::vector<plist_t> dict_values(plist_t dict);
// An integer from 0 to 2^64 - 1; a negative one (stored in the same 64-bit word) is nothing.
std::optional<std::uint64_t> count_at(plist_t dict, const char* key);

// The reply's "Error" and its companions, or nothing when the reply has no "Error".
std::optional<DeviceErrorReply> error_of(plist_t dict);

}  // namespace voxtrel::ios::plist
