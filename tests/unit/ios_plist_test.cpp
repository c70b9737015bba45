#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ios/plist.hpp"

namespace voxtrel::ios {
namespace {

void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A binary list made by hand: the objects in order, object 0 at the top, 4-byte offsets and
// references, so shapes libplist's writer never makes can be tried.
std::string bplist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  std::uint64_t table = out.size();
  for (auto offset : offsets) put_be(out, offset, 4);
  out += std::string(6, '\0');
  out += '\x04';  // offset size
  out += '\x04';  // reference size
  put_be(out, objects.size(), 8);
  put_be(out, 0, 8);
  put_be(out, table, 8);
  return out;
}

std::string ref(std::uint64_t index) {
  std::string out;
  put_be(out, index, 4);
  return out;
}

// An array of these references; a count past 14 follows the marker as a 4-byte integer.
std::string array(const std::vector<std::uint64_t>& items) {
  std::string out;
  if (items.size() < 15) {
    out += static_cast<char>(0xA0 | items.size());
  } else {
    out += "\xAF\x12";
    put_be(out, items.size(), 4);
  }
  for (auto item : items) out += ref(item);
  return out;
}

std::string ascii(std::string_view text) {
  std::string out = "\x5F\x12";
  put_be(out, text.size(), 4);
  return out + std::string(text);
}

// {"a": object 2}, the shape every case below hangs its list from.
std::vector<std::string> top() { return {"\xD1" + ref(1) + ref(2), ascii("a")}; }

// Arrays inside arrays, `depth` of them under the top dictionary.
std::string nested(std::size_t depth, bool shared_twice = false) {
  auto objects = top();
  for (std::size_t i = 0; i < depth; ++i) {
    std::uint64_t next = objects.size() + 1;
    if (i + 1 == depth) objects.push_back(array({}));
    else objects.push_back(shared_twice ? array({next, next}) : array({next}));
  }
  return bplist(objects);
}

std::string xml_nested(std::size_t depth) {
  std::string body;
  for (std::size_t i = 0; i < depth; ++i) body += "<array>";
  for (std::size_t i = 0; i < depth; ++i) body += "</array>";
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>" + body + "</dict></plist>";
}

TEST(IosPlist, ReadsOnlyListsWhoseExpansionStaysWithinTheCaps) {
  auto shared = top();
  shared.push_back(array(std::vector<std::uint64_t>(100, 3)));
  shared.push_back(ascii(std::string(std::size_t{1} << 20, 'x')));  // 1 MiB, met 100 times

  auto written = plist::new_dict();
  plist::set_string(written.get(), "Status", "Complete");
  char* binary = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(written.get(), &binary, &length);
  std::string from_libplist(binary, length);
  plist_to_bin_free(binary);

  std::string many_elements = "<plist version=\"1.0\"><dict><key>a</key><array>";
  for (std::size_t i = 0; i < plist::MAX_PLIST_NODES; ++i) many_elements += "<true/>";
  many_elements += "</array></dict></plist>";

  const std::string deep = "Plist(\"property list nested too deeply\")";
  const std::string wide = "Plist(\"property list has too many elements\")";
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;  // none: read
  } cases[] = {
      {"written by libplist", from_libplist, std::nullopt},
      {"binary, 200 levels", nested(200), std::nullopt},
      {"XML, 200 levels", xml_nested(200), std::nullopt},
      // libplist follows these by recursion and overflowed the stack.
      {"binary, 100000 levels", nested(100000), deep},
      {"XML, 100000 levels", xml_nested(100000), deep},
      // 40 levels of arrays naming their child twice: 2^40 nodes from 500 bytes.
      {"binary, shared 40 times over", nested(40, true), wide},
      {"a million and one elements", many_elements, wide},
      {"one large text met 100 times", bplist(shared), "Plist(\"property list holds too much data\")"},
      {"an array containing itself", bplist({"\xD1" + ref(1) + ref(2), ascii("a"), array({2})}), deep},
      {"a reference past the objects", bplist({"\xD1" + ref(1) + ref(7), ascii("a")}), "Plist(\"not a property list\")"},
      {"no room for a trailer", "bplist00" + std::string(31, '\0'), "Plist(\"not a property list\")"},
  };
  for (const auto& c : cases) {
    auto read = plist::parse_dict(c.bytes);
    if (c.error) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(err(read.error()), *c.error) << c.name;
    } else {
      EXPECT_TRUE(read) << c.name << ": " << err(read.error());
    }
  }
}

// A Lookup answer is a dictionary keyed by identifiers the phone chose: its values are read
// without reading a key, since libplist aborts on a key holding a NUL.
TEST(IosPlist, GivesADictionarysValuesWithoutReadingItsKeys) {
  // {"a": {"a\0b": "x", "c": "y"}}
  auto read = plist::parse_dict(bplist({"\xD1" + ref(1) + ref(2), ascii("a"), "\xD2" + ref(3) + ref(4) + ref(5) + ref(6),
                                        ascii(std::string_view("a\0b", 3)), ascii("c"), ascii("x"), ascii("y")}));
  ASSERT_TRUE(read) << err(read.error());
  plist_t inner = plist_dict_get_item(read->get(), "a");
  std::vector<std::string> texts;
  for (plist_t value : plist::dict_values(inner)) {
    char* text = nullptr;
    plist_get_string_val(value, &text);
    texts.push_back(text ? text : "?");
    free(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(plist::dict_values(nullptr).empty());
  EXPECT_TRUE(plist::dict_values(plist_dict_get_item(inner, "c")).empty());  // not a dictionary
}

// libplist's XML reader keeps the length of a text with a NUL inside but not its bytes after the
// NUL (a fuzz finding): the text ends at the NUL, and nothing past the bytes kept is read.
TEST(IosPlist, ATextWithANulByteEndsThere) {
  const std::string xml = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>co") +
                          std::string("\0\0\x60xyz", 6) + "loudy</string></dict></plist>";
  auto read = plist::parse_dict(xml);
  ASSERT_TRUE(read) << err(read.error());
  EXPECT_EQ(plist::string_at(read->get(), "a"), "co");
  EXPECT_EQ(plist::text_of(plist_dict_get_item(read->get(), "a")), "co");
  EXPECT_EQ(plist::text_of(nullptr), std::nullopt);
}

}  // namespace
}  // namespace voxtrel::ios
