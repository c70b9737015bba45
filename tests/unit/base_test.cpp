// The shared floor: hexadecimal, Base64 and the small-file helpers every module builds on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/little_endian.hpp"

namespace voxtrel {
namespace {

namespace fs = std::filesystem;

TEST(Hex, FixedWidthKeepsLeadingZerosAndDropsHigherDigits) {
  EXPECT_EQ(hex_digits(0xab, 4), "00ab");
  EXPECT_EQ(hex_digits(0x12345, 4), "2345");
  EXPECT_EQ(hex_digits(0xFFFFFFFF, 8), "ffffffff");
  EXPECT_EQ(hex_digits(0, 0), "");
  EXPECT_EQ(hex_bytes(std::string_view("\x00\x7f\x80\xff", 4)), "007f80ff");
}

TEST(Base64, EncodesAsRfc4648AndDecodesWhatItEncodes) {
  // RFC 4648's own test vectors.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto back = base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
  EXPECT_EQ(data_url("image/png", std::string_view("abc")), "data:image/png;base64,YWJj");
}

TEST(Base64, SkipsLineBreaksAndRefusesAnythingElse) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"Zm9v\nYmFy\n", "foobar"},     // a phone's base64 tool wraps its lines
      {"Zm9v\r\nYmE=\r\n", "fooba"},  // a terminal adds "\r"
      {"Zm9", std::nullopt},          // a group cut short
      {"Zg==Zg==", std::nullopt},     // data after padding
      {"Z===", std::nullopt},         // too much padding
      {"Zm9v!", std::nullopt},        // not the alphabet
      {"Zm9-", std::nullopt},         // the URL alphabet is not this one
  };
  for (const auto& [text, plain] : cases) {
    auto got = base64_decode(text);
    ASSERT_EQ(got.has_value(), plain.has_value()) << text;
    if (plain) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *plain) << text;
    }
  }
}

TEST(LittleEndian, ReadsWithinTheDataOnly) {
  const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  const Bytes b(data);
  EXPECT_EQ(u16_at(b, 0), 0x0201);
  EXPECT_EQ(u32_at(b, 1), 0x05040302u);
  EXPECT_EQ(u32_at(b, 2), std::nullopt);
  EXPECT_EQ(u16_at(b, 4), std::nullopt);
  EXPECT_EQ(u8_at(b, 5), std::nullopt);
  EXPECT_FALSE(fits(b, 6, 0));
  std::string out;
  put_u32(out, 0x05040302u);
  EXPECT_EQ(out, "\x02\x03\x04\x05");
}

struct Folder {
  fs::path path = fs::temp_directory_path() / ("voxtrel-base-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

TEST(Files, ASmallFileIsReadAndAnythingElseSaysWhy) {
  Folder dir;
  std::ofstream(dir.path / "small") << "hello";
  std::ofstream(dir.path / "big") << std::string(11, 'x');
  ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
  bool missing = true;
  EXPECT_EQ(read_small_file(dir.path / "small", 10, "the file", &missing), "hello");
  EXPECT_FALSE(missing);
  EXPECT_EQ(read_small_file(dir.path / "big", 10, "the big file").error(), "the big file is larger than 10 bytes");
  EXPECT_EQ(read_small_file(dir.path / "pipe", 10, "the pipe"), "");  // no writer: not waited for
  EXPECT_EQ(read_small_file(dir.path / "gone", 10, "x", &missing).error(), os_error(ENOENT));
  EXPECT_TRUE(missing);
  EXPECT_EQ(read_small_file(dir.path, 10, "x", &missing).error(), os_error(EISDIR));
  EXPECT_FALSE(missing);
}

TEST(Files, WriteAllWritesEveryByteOrSaysWhyNot) {
  Folder dir;
  const std::string bytes(1 << 20, 'v');
  const fs::path file = dir.path / "out";
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(write_all(fd, bytes));
  ::close(fd);
  EXPECT_EQ(fs::file_size(file), bytes.size());
  const int read_only = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(write_all(read_only, "x").error(), os_error(EBADF));
  ::close(read_only);
}

}  // namespace
}  // namespace voxtrel
