// The input is a binary XML file: read as a document, walked, and read as a manifest.
#include <cstddef>
#include <cstdint>

#include "android/apk/describe.hpp"
#include "android/apk/xml.hpp"

using namespace voxtrel;
using namespace voxtrel::android::apk;

namespace {
std::size_t walk(const xml::Document& doc, const xml::Element& e) {
  std::size_t n = doc.name(e).size();
  for (const auto& a : e.attributes) n += xml::text(doc, a).size() + doc.string(a.name).size();
  for (const auto& c : e.children) n += walk(doc, c);
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  if (auto doc = xml::read(bytes)) walk(*doc, doc->root);
  if (auto m = read_manifest(bytes)) (void)describe(*m, nullptr, "de_DE.UTF-8");
  return 0;
}
