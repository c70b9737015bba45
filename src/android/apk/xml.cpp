/*
 * Reads Android's binary XML into a tree of elements and looks attributes up in it. read walks the
 * chunks once, keeping a stack of open elements to place each new one under its parent, and
 * refuses a file without a string pool or with anything but one complete root. find and text then
 * work on the finished Document, whose names and strings are indices into its pool.
 */
#include "android/apk/xml.hpp"

namespace voxtrel::android::apk::xml {

namespace {

constexpr std::size_t NODE_HEADER = 16;  // chunk header, line number, comment
constexpr std::size_t ELEMENT_EXT = 20;
constexpr std::size_t ATTRIBUTE_SIZE = 20;

}  // namespace

Result<Document> read(Bytes bytes) {
  auto top = chunk_at(bytes, 0);
  if (!top) return std::unexpected("binary XML: " + top.error());
  if (top->type != chunk_type::XML) return std::unexpected("not a binary XML file");
  Bytes data = top->bytes;
  Document doc;
  bool have_pool = false;
  Bytes resource_map;
  std::vector<Element*> open;
  bool have_root = false;
  std::size_t elements = 0, attributes = 0;
  // The resource map applies only to elements that come after it, since ids are filled in as each
  // element is read.
  for (std::size_t at = top->header_size; at < data.size();) {
    auto c = chunk_at(data, at);
    if (!c) return std::unexpected("binary XML: " + c.error());
    at += c->bytes.size();
    switch (c->type) {
      case chunk_type::STRING_POOL: {
        if (have_pool) return std::unexpected("binary XML: two string pools");
        auto pool = read_string_pool(*c);
        if (!pool) return std::unexpected("binary XML: " + pool.error());
        doc.strings = *pool;
        have_pool = true;
        break;
      }
      case chunk_type::XML_RESOURCE_MAP:
        resource_map = c->body();
        break;
      case chunk_type::XML_START_ELEMENT: {
        if (c->header_size < NODE_HEADER || !fits(c->bytes, c->header_size, ELEMENT_EXT))
          return std::unexpected("binary XML: an element is cut short");
        if (open.size() >= MAX_DEPTH) return std::unexpected("binary XML: elements nest too deeply");
        if (open.empty() && have_root) return std::unexpected("binary XML: more than one root element");
        if (++elements > MAX_ELEMENTS) return std::unexpected("binary XML: too many elements");
        Bytes ext = c->body();
        Element e;
        e.ns = u32(ext, 0);
        e.name = u32(ext, 4);
        std::size_t start = u16(ext, 8), size = u16(ext, 10), count = u16(ext, 12);
        // Files may use attribute records longer than 20 bytes, so size is the stride. With at
        // least 20 bytes per record, the value read at p + 12 stays inside ext.
        if (size < ATTRIBUTE_SIZE || !fits(ext, start, size * count))
          return std::unexpected("binary XML: an element's attributes run past it");
        attributes += count;
        if (attributes > MAX_ATTRIBUTES) return std::unexpected("binary XML: too many attributes");
        e.attributes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          std::size_t p = start + i * size;
          Attribute a;
          a.ns = u32(ext, p);
          a.name = u32(ext, p + 4);
          a.raw = u32(ext, p + 8);
          a.value = *value_at(ext, p + 12);
          // The map holds one four-byte id per string index, so a 12-byte map covers names 0 to 2.
          // Names beyond it get no id, and find matches them by text.
          if (a.name != NO_STRING && std::size_t{a.name} < resource_map.size() / 4) a.id = u32(resource_map, a.name * std::size_t{4});
          e.attributes.push_back(a);
        }
        if (open.empty()) {
          doc.root = std::move(e);
          have_root = true;
          open.push_back(&doc.root);
        } else {
          // Growing this vector moves only siblings that have already ended. The pointers in open
          // lead to ancestors, which stay where they are, so they remain valid.
          open.back()->children.push_back(std::move(e));
          open.push_back(&open.back()->children.back());
        }
        break;
      }
      case chunk_type::XML_END_ELEMENT:
        if (open.empty()) return std::unexpected("binary XML: an element ends that never started");
        open.pop_back();
        break;
      default:  // namespaces, text, and chunks newer than this reader
        break;
    }
  }
  if (!have_pool) return std::unexpected("binary XML: no string pool");
  if (!have_root) return std::unexpected("binary XML: no element");
  // Catches a file whose chunks run out before the root has ended.
  if (!open.empty()) return std::unexpected("binary XML: the file ends inside an element");
  return doc;
}

// Ids are tried over the whole list first, so an id match wins even over an earlier name match.
// Names count only for attributes without an id, and only in the Android namespace.
const Attribute* find(const Document& doc, const Element& e, std::uint32_t id, std::string_view name) {
  for (const auto& a : e.attributes)
    if (a.id == id) return &a;
  for (const auto& a : e.attributes)
    if (a.id == 0 && doc.string(a.name) == name && doc.string(a.ns) == ANDROID_NAMESPACE) return &a;
  return nullptr;
}

std::string text(const Document& doc, const Attribute& a) {
  // A string value is read from its typed data; for other types the raw text index is used.
  if (a.value.type == value_type::STRING) return doc.string(a.value.data);
  return doc.string(a.raw);
}

}  // namespace voxtrel::android::apk::xml
