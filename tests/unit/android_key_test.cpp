#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "android/usb/key.hpp"

namespace voxtrel::android {
namespace {

namespace fs = std::filesystem;

// A fresh folder standing in for the home folder, removed with everything in it.
struct TempHome {
  fs::path dir;
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "voxtrel-key-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir = pattern;
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const char* c_str() const { return dir.c_str(); }
};

// Sets or unsets one environment variable for a scope.
struct EnvVar {
  std::string name;
  std::optional<std::string> saved;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    if (const char* old = std::getenv(name.c_str())) saved = old;
    value ? (void)::setenv(name.c_str(), value, 1) : (void)::unsetenv(name.c_str());
  }
  ~EnvVar() { saved ? (void)::setenv(name.c_str(), saved->c_str(), 1) : (void)::unsetenv(name.c_str()); }
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_all(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

struct stat stat_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st;
}

// The raw RSA operation with the public key, undoing the private one without checking padding.
std::string public_decrypt(const Key& key, std::string_view signature) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  std::string out(512, '\0');
  std::size_t size = out.size();
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
      EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                              reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) <= 0)
    return {};
  out.resize(size);
  return out;
}

// Checks with OpenSSL's own PKCS#1 verification, SHA-1 named and the token taken as the digest.
bool verifies(const Key& key, std::string_view token, std::string_view signature) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) > 0 &&
         EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(token.data()), token.size()) == 1;
}

TEST(AndroidKey, TheCommentNamesTheProgramAndVersion) {
  EXPECT_EQ(client_comment(), "voxtrel@1.0.0");
  EXPECT_EQ(CLIENT_LABEL, "voxtrel");
}

TEST(AndroidKey, AnExistingSdkKeyIsUsedUntouched) {
  TempHome home;
  fs::path sdk_key = home.dir / ".android" / "adbkey";
  write_all(sdk_key, "whatever the SDK wrote");
  ::chmod(sdk_key.c_str(), 0644);
  auto old_time = fs::last_write_time(sdk_key) - std::chrono::hours(24);
  fs::last_write_time(sdk_key, old_time);

  EXPECT_EQ(key_path_in(home.c_str(), nullptr), sdk_key);
  EXPECT_EQ(read_all(sdk_key), "whatever the SDK wrote");
  EXPECT_EQ(fs::last_write_time(sdk_key), old_time);
  EXPECT_EQ(stat_of(sdk_key).st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(home.dir / ".voxtrel"));

  // A dangling link there is still the user's key file, not ours to replace.
  fs::remove(sdk_key);
  fs::create_symlink(home.dir / "elsewhere", sdk_key);
  EXPECT_EQ(key_path_in(home.c_str(), nullptr), sdk_key);
  EXPECT_FALSE(fs::exists(home.dir / "elsewhere"));
  EXPECT_FALSE(fs::exists(home.dir / ".voxtrel"));
}

TEST(AndroidKey, WithoutAnSdkKeyOursIsMadeOnceAsPrivateAndKept) {
  TempHome home;
  fs::path ours = home.dir / ".voxtrel" / "adbkey";
  EXPECT_EQ(key_path_in(home.c_str(), nullptr), ours);
  EXPECT_EQ(stat_of(ours).st_mode & 0777, 0600u);
  std::string first = read_all(ours);
  EXPECT_TRUE(first.starts_with("-----BEGIN PRIVATE KEY-----\n")) << first;
  EXPECT_TRUE(first.ends_with("-----END PRIVATE KEY-----\n")) << first;
  EXPECT_EQ(first.find('\r'), std::string::npos);
  auto key = load_key(ours);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(EVP_PKEY_get_bits(key->pkey.get()), 2048);
  EXPECT_TRUE(public_key_text(*key, "c").ends_with("EAAQA= c"));  // the last word is exponent 65537

  EXPECT_EQ(key_path_in(home.c_str(), nullptr), ours);
  EXPECT_EQ(read_all(ours), first);
  EXPECT_FALSE(fs::exists(home.dir / ".android"));
}

TEST(AndroidKey, TheHomeFolderComesFromHomeThenUserProfile) {
  TempHome home, profile;
  write_all(home.dir / ".android" / "adbkey", "h");
  write_all(profile.dir / ".android" / "adbkey", "p");
  struct Case {
    const char* home;
    const char* userprofile;
    voxtrel::Result<fs::path> expected;
  };
  const Case cases[] = {
      {home.c_str(), profile.c_str(), home.dir / ".android" / "adbkey"},
      {nullptr, profile.c_str(), profile.dir / ".android" / "adbkey"},
      {"", profile.c_str(), profile.dir / ".android" / "adbkey"},
      {nullptr, nullptr, std::unexpected("no home folder")},
      {"", "", std::unexpected("no home folder")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_path_in(c.home, c.userprofile), c.expected) << (c.home ? c.home : "null");

  {
    EnvVar h("HOME", nullptr), u("USERPROFILE", profile.c_str());
    EXPECT_EQ(key_path_from_env(), profile.dir / ".android" / "adbkey");
  }
  EnvVar h("HOME", nullptr), u("USERPROFILE", nullptr);
  EXPECT_EQ(key_path_from_env(), voxtrel::Result<fs::path>(std::unexpected("no home folder")));
}

TEST(AndroidKey, AFileWhereOurFolderBelongsGivesTheSystemsMessage) {
  TempHome home;
  write_all(home.dir / ".voxtrel", "not a folder");
  auto path = key_path_in(home.c_str(), nullptr);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(read_all(home.dir / ".voxtrel"), "not a folder");
}

TEST(AndroidKey, PrivateFilesNeverReplaceOrFollowWhatIsThere) {
  TempHome home;
  fs::path file = home.dir / "key";
  EXPECT_EQ(create_private_file(file, "secret"), true);
  EXPECT_EQ(read_all(file), "secret");
  EXPECT_EQ(stat_of(file).st_mode & 0777, 0600u);

  EXPECT_EQ(create_private_file(file, "other"), false);
  EXPECT_EQ(read_all(file), "secret");

  fs::path link = home.dir / "link";
  fs::create_symlink(home.dir / "target", link);
  EXPECT_EQ(create_private_file(link, "secret"), false);
  EXPECT_FALSE(fs::exists(home.dir / "target"));

  EXPECT_EQ(
      create_private_file(home.dir / "no" / "key", "secret"),
      voxtrel::Result<bool>(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message())));
}

TEST(AndroidKey, AFailedWriteLeavesNoPartialKey) {
  // A file size limit makes the write fail half-way, as a full disk would.
  TempHome home;
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto made = create_private_file(home.dir / "key", std::string(1000, 'k'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(made, voxtrel::Result<bool>(std::unexpected(std::make_error_code(std::errc::file_too_large).message())));
  EXPECT_FALSE(fs::exists(home.dir / "key"));
}

TEST(AndroidKey, LoadingWithoutAFileGivesAFreshKeyAndNoFile) {
  TempHome home;
  auto key = load_key(home.dir / "gone");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(EVP_PKEY_get_bits(key->pkey.get()), 2048);
  EXPECT_FALSE(fs::exists(home.dir / "gone"));
  std::string token(20, '\x5a');
  auto signature = sign_token(*key, token);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(verifies(*key, token, *signature));
}

TEST(AndroidKey, FilesThatAreNoPkcs8KeyFailWithTheParsersMessage) {
  TempHome home;
  auto made = generate_key();
  ASSERT_TRUE(made);
  std::string pem = *key_pem(*made);
  std::string cut = pem.substr(0, 200) + pem.substr(pem.size() - 26);  // body broken, armour intact
  const std::pair<std::string, std::string> cases[] = {
      {"garbage", "garbage\n"},
      {"empty", ""},
      {"cut", cut},
      {"certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& [name, text] : cases) {
    write_all(home.dir / name, text);
    auto key = load_key(home.dir / name);
    ASSERT_FALSE(key) << name;
    EXPECT_FALSE(key.error().empty()) << name;
    EXPECT_EQ(key.error().find('\n'), std::string::npos) << key.error();
  }
  EXPECT_EQ(load_key(home.dir / "garbage").error(), "PEM routines: no start line");
  // Reading fails for a folder: the system says why.
  EXPECT_EQ(load_key(home.dir).error(), std::make_error_code(std::errc::is_a_directory).message());
}

TEST(AndroidKey, AKeyFileWithoutEndOrWithoutWriterIsNotWaitedFor) {
  TempHome home;
  ASSERT_EQ(::mkfifo((home.dir / "pipe").c_str(), 0600), 0);
  write_all(home.dir / "huge", std::string(MAX_KEY_FILE_BYTES + 1, 'A'));
  const std::pair<fs::path, std::string> cases[] = {
      {home.dir / "pipe", "PEM routines: no start line"},  // nobody writes: read as empty
      {"/dev/zero", "the ADB key /dev/zero is larger than 65536 bytes"},
      {home.dir / "huge", "the ADB key " + (home.dir / "huge").string() + " is larger than 65536 bytes"},
  };
  for (const auto& [file, error] : cases) {
    auto key = load_key(file);
    ASSERT_FALSE(key) << file;
    EXPECT_EQ(key.error(), error);
  }
  EXPECT_EQ(parse_key(std::string(MAX_KEY_FILE_BYTES + 1, 'A')).error(), "the ADB key is larger than 65536 bytes");
}

TEST(AndroidKey, PublicKeyTextMatchesWhatAdbWrites) {
  if (!fs::exists("/usr/bin/adb")) GTEST_SKIP() << "/usr/bin/adb is not installed";
  TempHome home;
  fs::path file = home.dir / "adbkey";
  std::string command =
      "HOME='" + home.dir.string() + "' /usr/bin/adb keygen '" + file.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string pub = read_all(file.string() + ".pub");
  std::string adb_base64 = pub.substr(0, pub.find(' '));
  ASSERT_EQ(adb_base64.size(), 700u) << pub;

  auto key = load_key(file);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(public_key_text(*key, client_comment()), adb_base64 + " voxtrel@1.0.0");

  // And adb reads the file we write and derives the same public key from it.
  auto ours = generate_key();
  ASSERT_TRUE(ours);
  fs::path our_file = home.dir / "ours";
  ASSERT_EQ(create_private_file(our_file, *key_pem(*ours)), true);
  std::string pubkey = "HOME='" + home.dir.string() + "' /usr/bin/adb pubkey '" + our_file.string() + "' > '" +
                       home.dir.string() + "/ours.pub' 2>/dev/null";
  ASSERT_EQ(std::system(pubkey.c_str()), 0) << pubkey;
  std::string derived = read_all(home.dir / "ours.pub");
  EXPECT_EQ(derived.substr(0, derived.find(' ')), public_key_text(*ours, "").substr(0, 700)) << derived;
}

TEST(AndroidKey, TokensAreSignedAsSha1DigestsWithoutHashing) {
  auto key = generate_key();
  ASSERT_TRUE(key) << key.error();
  std::string token = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9";
  ASSERT_EQ(token.size(), 20u);
  auto signature = sign_token(*key, token);
  ASSERT_TRUE(signature) << signature.error();
  ASSERT_EQ(signature->size(), 256u);

  // The block under the signature, byte for byte: 00 01 FF.. 00, SHA-1's DigestInfo, the token.
  static const std::string SHA1_PREFIX("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15);
  std::string block = std::string("\x00\x01", 2) + std::string(256 - 3 - 15 - 20, '\xff') + std::string(1, '\0') +
                      SHA1_PREFIX + token;
  EXPECT_EQ(public_decrypt(*key, *signature), block);

  EXPECT_TRUE(verifies(*key, token, *signature));
  std::string other = token;
  other[19] ^= 1;
  EXPECT_FALSE(verifies(*key, other, *signature));
  auto another = generate_key();
  ASSERT_TRUE(another);
  EXPECT_FALSE(verifies(*another, token, *signature));

  EXPECT_EQ(sign_token(*key, token.substr(1)),
            voxtrel::Result<std::string>(std::unexpected("the AUTH token has 19 bytes, expected 20")));
}

}  // namespace
}  // namespace voxtrel::android
