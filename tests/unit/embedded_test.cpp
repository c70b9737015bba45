#include "shell/embedded.hpp"

#include <fstream>

#include <gtest/gtest.h>

using namespace voxtrel::shell;
namespace fs = std::filesystem;

TEST(Embedded, EveryPageFileIsCarriedByteForByte) {
  const fs::path ui = fs::path(VOXTREL_SOURCE_DIR) / "ui";
  size_t on_disk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ui)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    const std::string path = "/" + fs::relative(entry.path(), ui).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto embedded = read_embedded(ui_files, path);
    ASSERT_TRUE(embedded) << path;
    EXPECT_EQ(*embedded, bytes) << path;
  }
  EXPECT_EQ(ui_files.size(), on_disk);
  EXPECT_TRUE(read_embedded(bridge_files, "/bridge.js"));
}

TEST(Embedded, UnknownPathsAreNotFound) {
  for (const char* path : {"/", "", "/nope.html", "index.html", "/../ui/index.html", "/index.html/"})
    EXPECT_FALSE(read_embedded(ui_files, path)) << path;
}

TEST(Embedded, ContentTypesFollowTheExtension) {
  struct Case {
    const char *path, *type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/fonts/fonts.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/bg.jpg", "image/jpeg"},
      {"/fonts/Fraunces-normal-latin-3.woff2", "font/woff2"},
      {"/icon.png", "image/png"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}
