// What the iPhone targets share: walking a parsed property list to check it stays within the
// caps, and the error line a reply's failure becomes.
#pragma once

#include <vector>

#include "fuzz.hpp"
#include "ios/errors.hpp"
#include "ios/plist.hpp"

namespace voxtrel::fuzz {

// Depth and node count of a parsed list, walked without recursion.
struct Extent {
  std::size_t depth = 0;
  std::size_t nodes = 0;
};
inline Extent extent_of(plist_t root) {
  Extent extent;
  std::vector<std::pair<plist_t, std::size_t>> pending{{root, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    ++extent.nodes;
    extent.depth = std::max(extent.depth, depth);
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) pending.emplace_back(plist_array_get_item(node, i), depth + 1);
    } else if (plist_get_node_type(node) == PLIST_DICT) {
      // Values only: asking for the keys would trip libplist's assertion on a key with a NUL.
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(node, it, nullptr, &value);
        if (!value) break;
        ++extent.nodes;  // the key's own node
        pending.emplace_back(value, depth + 1);
      }
      std::free(it);
    }
  }
  return extent;
}

// A parsed reply never exceeds what the shape check lets through.
inline void check_extent(plist_t root) {
  Extent extent = extent_of(root);
  FUZZ_CHECK(extent.depth <= ios::plist::MAX_PLIST_DEPTH + 1);
  FUZZ_CHECK(extent.nodes <= ios::plist::MAX_PLIST_NODES);
}

// The one line the page shows for a failure.
inline void check_error(const ios::AccessError& e) {
  std::string line = ios::err(e);
  FUZZ_CHECK_TEXT(one_line(line), line);
}

}  // namespace voxtrel::fuzz
