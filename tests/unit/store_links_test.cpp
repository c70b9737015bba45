#include "store_links.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

using namespace voxtrel;

TEST(OpenStore, AllowListAndCharacters) {
  struct Case {
    std::string url;
    bool admitted;
  } cases[] = {
      {"https://play.google.com/store/apps/details?id=com.whatsapp", true},
      {"https://apps.apple.com/us/app/some-app/id310633997?uo=4&at=1l3v#reviews", true},
      {"https://apps.apple.com/", true},
      {"https://play.google.com/store/apps/details?id=", true},
      {"https://apps.microsoft.com/detail/9np83lwlpz9k", true},
      {"https://apps.apple.com/us/app/some app/id1", false},
      {"https://apps.apple.com/us/app/caf\xc3\xa9/id1", false},
      {"https://apps.apple.com/us/app/\"x\"", false},
      {"https://apps.apple.com/us/app/a\\b", false},
      {"https://apps.apple.com/us/app/a\nb", false},
      {std::string("https://apps.apple.com/a\0b", 26), false},
      {"http://apps.apple.com/us/app/id1", false},
      {"HTTPS://apps.apple.com/us/app/id1", false},
      {"https://APPS.apple.com/us/app/id1", false},
      {"https://apps.apple.com", false},
      {"https://apps.apple.com.evil.example/", false},
      {"https://play.google.com/store/apps/dev?id=1", false},
      {"https://apps.microsoft.com/detail/9np83lwlpz9k?hl=en", false},
      {"https://apps.microsoft.com/detail/9np83lwlpz9k/", false},
      {"https://apps.microsoft.com/detail/9NP83LWLPZ9K", false},
      {"", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_links::is_store_link(c.url), c.admitted) << c.url;
    if (!c.admitted) {
      EXPECT_EQ(store_links::open_store(c.url).error(), "Not a store link") << c.url;
    }
  }
}

namespace {

// Points PATH at a folder holding a stand-in opener for the duration of a test.
struct FakeOpener {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("voxtrel-opener-" + std::to_string(::getpid()));
  std::filesystem::path log = dir / "args";
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  explicit FakeOpener(bool install) {
    std::filesystem::create_directories(dir);
    if (install) {
      auto script = dir / "xdg-open";
      // The arguments go into a pipe under the log's name: the test reads them as the opener writes.
      EXPECT_EQ(::mkfifo(log.c_str(), 0600), 0);
      std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << log.string() << "'\n";
      ::chmod(script.c_str(), 0755);
    }
    // With no opener installed the folder is the whole search path, so none is found.
    const std::string path = install ? dir.string() + ":" + old_path : dir.string();
    ::setenv("PATH", path.c_str(), 1);
  }
  ~FakeOpener() {
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // Opening the pipe waits for the opener to open it; the reading ends when the opener is done.
  std::string wait_for_log() {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace

TEST(OpenStore, StartsTheOpenerDirectlyWithTheAddressAsItsOneArgument) {
  FakeOpener opener(true);
  // Characters a shell would act on must reach the opener untouched, as one argument.
  const std::string url = "https://apps.apple.com/app/id1?a=1&b=$(touch%20x);c='q'#top";
  ASSERT_TRUE(store_links::open_store(url));
  EXPECT_EQ(opener.wait_for_log(), "1\n" + url + "\n");
}

TEST(OpenStore, AnOpenerThatCannotStartGivesTheSystemsText) {
  FakeOpener opener(false);
  auto result = store_links::open_store("https://play.google.com/store/apps/details?id=com.a");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}
