/*
 * Checks the reading of binary XML, of the string pool inside it and of the manifest facts drawn
 * from both. Most inputs are assembled in memory: XmlWriter takes nested start and end calls,
 * finish turns them into bytes, and xml::read gives either a document tree or an error. Damaged
 * inputs come from patching a good file at computed offsets, so those offsets depend on exactly
 * which nodes were written. One test instead has the external tool build an APK and follows it
 * from archive entry to manifest.
 */
#include <gtest/gtest.h>

#include "android/apk/xml.hpp"
#include "apk_fixtures.hpp"

namespace voxtrel::android::apk {
namespace {

using namespace testing;

// The data is 0 because the text travels beside it, as the third part of an attribute; the first
// test expects that text back.
Value str() { return {value_type::STRING, 0}; }

TEST(ApkXml, ReadsElementsAttributesAndTheirIds) {
  // A pool holds UTF-16 or UTF-8, and the same expectations must hold for both.
  for (bool utf8 : {false, true}) {
    // Only label is given an id. icon and versionName have none, so finding them below rests on
    // the name passed as the last argument.
    XmlWriter w({{"label", xml::attr::LABEL}});
    w.utf8 = utf8;
    w.start("manifest", {{"versionName", str(), "2.0"}})
        .start("application", {{"label", {value_type::REFERENCE, 0x7f010000}}, {"icon", {value_type::FIRST_COLOR, 0xff00ff00}}})
        .end()
        .start("uses-sdk")
        .end()
        .end();
    Blob bytes = w.finish();
    auto doc = xml::read(bytes);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->name(doc->root), "manifest");
    ASSERT_EQ(doc->root.children.size(), 2u);
    const auto& app = doc->root.children[0];
    EXPECT_EQ(doc->name(app), "application");
    // Found by id, and (in a file mapping no id for it) by its android: name.
    const xml::Attribute* label = xml::find(*doc, app, xml::attr::LABEL, "label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->value, (Value{value_type::REFERENCE, 0x7f010000}));
    EXPECT_TRUE(xml::find(*doc, app, xml::attr::ICON, "icon"));
    const xml::Attribute* version = xml::find(*doc, doc->root, xml::attr::VERSION_NAME, "versionName");
    ASSERT_TRUE(version);
    EXPECT_EQ(xml::text(*doc, *version), "2.0");
    EXPECT_FALSE(xml::find(*doc, app, xml::attr::THEME, "theme"));
  }
}

// A pool's text always leaves as valid UTF-8, whatever the file holds.
TEST(ApkXml, StringsBecomeValidUtf8) {
  // The chunk is dereferenced unchecked, so the header built below must itself be valid; only the
  // pool's contents are bad.
  auto pool_of = [](const Blob& strings_chunk) {
    auto c = chunk_at(strings_chunk, 0);
    return read_string_pool(*c);
  };
  struct Case {
    bool utf8;
    Blob raw;  // the string's code units, little-endian for UTF-16
    std::string expected;
  };
  // In UTF-8 each bad byte becomes a replacement character of its own: ED A0 80 gives three. In
  // UTF-16 a lone surrogate gives one, and the unit after it survives as 'x'.
  const Case cases[] = {
      {false, {'A', 0, 0xE9, 0}, "A\xC3\xA9"},                                // é
      {false, {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},                  // a surrogate pair
      {false, {0x3D, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},                         // a lone high surrogate
      {true, {'a', 0xC3, 0xA9}, "a\xC3\xA9"},                                 // valid
      {true, {'a', 0xFF, 'b'}, "a\xEF\xBF\xBD" "b"},                          // never valid
      {true, {0xE2, 0x82}, "\xEF\xBF\xBD\xEF\xBF\xBD"},                       // cut short
      {true, {0xC0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},                       // overlong
      {true, {0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},     // a surrogate in UTF-8
  };
  for (const auto& c : cases) {
    Blob chunk;
    // UTF-16 lengths count 16-bit units, so four raw bytes are a length of 2.
    std::size_t units = c.utf8 ? c.raw.size() : c.raw.size() / 2;
    Blob data;
    // A UTF-8 string starts with two lengths, in characters and in bytes; the byte count stands in
    // both here. One byte each is enough only below 128, where the high bit would announce a
    // longer form.
    if (c.utf8) data = {static_cast<std::uint8_t>(units), static_cast<std::uint8_t>(units)};
    else data = {static_cast<std::uint8_t>(units), 0};
    data.insert(data.end(), c.raw.begin(), c.raw.end());
    // Four zeros hold the terminator of either encoding, one byte or two.
    data.insert(data.end(), {0, 0, 0, 0});
    // A pool of one string, field by field: type, header size 28, chunk size, one string, no
    // styles, flags, start of the strings, start of the styles, then the single offset. For the
    // first case the data is 2 + 4 + 4 = 10 bytes and the chunk 42.
    XmlWriter::le(chunk, chunk_type::STRING_POOL, 2);
    XmlWriter::le(chunk, 28, 2);
    XmlWriter::le(chunk, 28 + 4 + data.size(), 4);
    XmlWriter::le(chunk, 1, 4);
    XmlWriter::le(chunk, 0, 4);
    XmlWriter::le(chunk, c.utf8 ? 0x100 : 0, 4);
    // Strings start after the 28-byte header and one 4-byte offset; the offset itself, 0, counts
    // from there.
    XmlWriter::le(chunk, 32, 4);
    XmlWriter::le(chunk, 0, 4);
    XmlWriter::le(chunk, 0, 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    auto pool = pool_of(chunk);
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ(pool->get(0), c.expected);
    // The pool holds one string, so index 1 is refused.
    EXPECT_FALSE(pool->at(1));
  }
}

TEST(ApkXml, RefusesNestingBeyondTheCap) {
  // The cap is inclusive: MAX_DEPTH levels are read, one more is an error.
  for (std::size_t depth : {xml::MAX_DEPTH, xml::MAX_DEPTH + 1}) {
    XmlWriter w;
    for (std::size_t i = 0; i < depth; ++i) w.start("g");
    for (std::size_t i = 0; i < depth; ++i) w.end();
    Blob bytes = w.finish();
    auto doc = xml::read(bytes);
    EXPECT_EQ(doc.has_value(), depth <= xml::MAX_DEPTH) << depth;
    if (!doc) {
      EXPECT_NE(doc.error().find("too deeply"), std::string::npos);
    }
  }
}

TEST(ApkXml, MalformedFilesGiveOneLineErrors) {
  XmlWriter w({{"label", xml::attr::LABEL}});
  w.start("manifest", {{"label", str(), "x"}}).start("application").end().end();
  const Blob good = w.finish();
  ASSERT_TRUE(xml::read(good));
  const std::size_t pool_at = 8;
  // Counted back from the end: two end nodes of 24 bytes, the manifest's start node of 36 plus one
  // 20-byte attribute, and the application's start node of 36, 140 in all. Changing the elements
  // above means changing this sum.
  const std::size_t first_node = good.size() - 2 * 24 - (36 + 20) - 36;
  struct Case {
    std::string what;
    std::function<void(Blob&)> edit;
    std::string error;
  };
  // Offsets are those of the format: the file's size at 4, the pool's string count at +8 and its
  // strings' start at +20, a start node's attribute offset at +24. An empty message accepts any
  // error, since searching for it always succeeds.
  const std::vector<Case> cases = {
      {"not XML", [](Blob& b) { b[0] = 2; }, "not a binary XML"},
      {"size past the end", [](Blob& b) { put_u32(b, 4, static_cast<std::uint32_t>(b.size() + 4)); }, "past the end"},
      {"header size too small", [](Blob& b) { put_u16(b, 2, 4); }, "bad header size"},
      {"pool claims a million strings", [&](Blob& b) { put_u32(b, pool_at + 8, 1'000'000); }, "more strings than it holds"},
      {"pool strings start outside", [&](Blob& b) { put_u32(b, pool_at + 20, 0x7FFFFFFF); }, "outside"},
      {"no pool", [&](Blob& b) { put_u16(b, pool_at, 0x7777); }, "no string pool"},
      {"an end before any start", [&](Blob& b) { put_u16(b, first_node, chunk_type::XML_END_ELEMENT); }, ""},
      {"attributes outside the element", [&](Blob& b) { put_u16(b, first_node + 16 + 8, 0x7000); }, "attributes run past"},
      {"unclosed element", [&](Blob& b) { b.resize(b.size() - 24); put_u32(b, 4, static_cast<std::uint32_t>(b.size())); }, "ends inside"},
      {"two roots", [&](Blob& b) {
         // Appends a copy of all the nodes, so a second manifest element opens after the first has
         // closed. The file's size must grow too, or the copy would lie outside the document.
         Blob root(b.begin() + static_cast<std::ptrdiff_t>(first_node), b.end());
         b.insert(b.end(), root.begin(), root.end());
         put_u32(b, 4, static_cast<std::uint32_t>(b.size()));
       }, "more than one root"},
  };
  for (const auto& c : cases) {
    Blob bytes = good;
    c.edit(bytes);
    auto doc = xml::read(bytes);
    ASSERT_FALSE(doc) << c.what;
    EXPECT_NE(doc.error().find(c.error), std::string::npos) << c.what << ": " << doc.error();
    EXPECT_EQ(doc.error().find('\n'), std::string::npos);
  }
  // Cut anywhere, a file is refused or read, never read past its end (the sanitizer run checks).
  for (std::size_t n = 0; n < good.size(); ++n) {
    Blob cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    auto doc = xml::read(cut);
    if (doc) doc->name(doc->root);
  }
}

TEST(ApkXml, ReadsAManifestBuiltByTheReferenceTool) {
  TempDir dir;
  Project p;
  // The activity without the launcher filter comes first, so taking the first activity would give
  // "Not this". The ampersand is escaped in the source and must come out plain.
  p.add("AndroidManifest.xml", manifest(R"(<application android:label="Plain &amp; simple">
    <activity android:name=".Other" android:label="Not this"/>
    <activity android:name=".Main" android:icon="@android:drawable/sym_def_app_icon" android:label="Main label">
      <intent-filter>
        <action android:name="android.intent.action.MAIN"/>
        <category android:name="android.intent.category.LAUNCHER"/>
      </intent-filter>
    </activity>
  </application>)", R"(android:versionName="3.1 beta")"));
  auto apk_path = build(p, dir);
  ASSERT_TRUE(apk_path);
  auto apk = Apk::open(read_file(*apk_path));
  ASSERT_TRUE(apk);
  auto bytes = apk->entry(MANIFEST_ENTRY);
  ASSERT_TRUE(bytes);
  auto m = read_manifest(*bytes);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->package, "com.example.fixture");
  ASSERT_TRUE(m->version_name && m->label && m->launcher_label && m->launcher_icon);
  EXPECT_EQ(m->version_name->text, "3.1 beta");
  EXPECT_EQ(m->label->text, "Plain & simple");
  EXPECT_EQ(m->launcher_label->text, "Main label");
  EXPECT_EQ(m->launcher_icon->value.type, value_type::REFERENCE);
  // The top byte of a resource id is its package: 0x01 is the framework, while the app's own
  // resources have 0x7f.
  EXPECT_EQ(m->launcher_icon->value.data >> 24, 0x01u);  // the framework's own icon
  // The icon belongs to the activity, so it must not be reported as the application's.
  EXPECT_FALSE(m->icon);
}

TEST(ApkXml, AManifestMustBeOne) {
  XmlWriter w;
  // Well-formed binary XML with another root: the parse succeeds and the manifest reader has to
  // refuse it.
  w.start("vector").end();
  Blob bytes = w.finish();
  auto m = read_manifest(bytes);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("<manifest>"), std::string::npos);
}

}  // namespace
}  // namespace voxtrel::android::apk
