// The copies of deleted Android apps kept on this computer, so that an app can be put back: one
// folder per app and phone under the user's data folder, each with its package files and a small
// manifest. A copy appears whole or not at all (written aside, then renamed into place), and
// nothing read back is trusted: a folder whose manifest does not hold is skipped, never followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace voxtrel::android::copies {

// Inside the application's data folder.
inline constexpr std::string_view FOLDER = "app-copies";
inline constexpr std::string_view MANIFEST = "copy.json";
inline constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;

// Copies older than this go, and the oldest go first while all together are above the size.
struct Limits {
  std::chrono::seconds max_age{std::chrono::hours(24 * 30)};
  std::uint64_t max_bytes = std::uint64_t{10} * 1000 * 1000 * 1000;
};

struct File {
  std::string name;  // as the install session takes it (is_split_name)
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  bool operator==(const File&) const = default;
};

struct Copy {
  std::string package;
  std::string name;        // the app's name as the phone showed it, or made from the package name
  std::string udid;        // the phone it came from
  std::string phone;       // that phone's name
  std::int64_t copied_at = 0;  // seconds since 1970
  std::vector<File> files;     // base.apk first
  std::filesystem::path folder;  // where it lies (not written to the manifest)
  std::uint64_t bytes() const;
  bool operator==(const Copy&) const = default;
};

// The copy's folder name: the package and a digest of the phone, so a later copy of the same app
// from the same phone replaces the earlier one.
std::string folder_name(std::string_view package, std::string_view udid);

Json to_manifest(const Copy& copy);
// The manifest's copy; `folder` is where it was found. Error for anything that is not what
// to_manifest writes: a field missing or of the wrong kind, a package or file name that is not
// one, a digest that is not 64 hex digits, no files or too many.
Result<Copy> from_manifest(std::string_view text, const std::filesystem::path& folder);

struct Listing {
  std::vector<Copy> copies;           // newest first
  std::vector<std::string> skipped;   // one line each: which folder, and why
};

// Every copy under `root` whose manifest holds and whose files are there as regular files of the
// sizes it says (not their digests: put_back checks those as it reads them).
Listing list(const std::filesystem::path& root);

// The copy to put back on `udid`: the one made from that phone, else the newest from any phone.
std::optional<Copy> find(const std::filesystem::path& root, std::string_view package, std::string_view udid);

// Removes copies past the limits (never `keep`) and drafts an interrupted copy left more than a
// day ago; folders that are not copies are left alone. What it removed, one line each.
std::vector<std::string> prune(const std::filesystem::path& root, const Limits& limits, std::int64_t now,
                               const std::filesystem::path& keep = {});

// A copy being written: a folder beside the others that only `commit` renames into place.
class Draft {
 public:
  static Result<Draft> start(const std::filesystem::path& root, std::string_view package, std::string_view udid);
  Draft(Draft&&) noexcept;
  Draft& operator=(Draft&&) = delete;
  ~Draft();  // removes the folder unless committed

  const std::filesystem::path& folder() const { return folder_; }
  // Writes the manifest (fsynced), replaces an earlier copy of the app from that phone and
  // renames the folder into place; the copy's final folder.
  Result<std::filesystem::path> commit(Copy copy);

 private:
  Draft(std::filesystem::path root, std::filesystem::path folder, std::string name)
      : root_(std::move(root)), folder_(std::move(folder)), name_(std::move(name)) {}
  std::filesystem::path root_, folder_;
  std::string name_;
  bool done_ = false;
};

// A file written into a draft: to NAME.part, with its SHA-256 computed as it goes; `finish`
// fsyncs it and renames it to NAME.
class FileWriter {
 public:
  static Result<FileWriter> create(const std::filesystem::path& folder, std::string_view name);
  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter();

  Result<void> write(std::string_view bytes);
  std::uint64_t written() const { return written_; }
  // The file's digest once it is whole and in place.
  Result<std::string> finish();

 private:
  FileWriter(int fd, std::filesystem::path part, std::filesystem::path final_path, void* digest)
      : fd_(fd), part_(std::move(part)), final_(std::move(final_path)), digest_(digest) {}
  int fd_ = -1;
  std::filesystem::path part_, final_;
  void* digest_ = nullptr;  // EVP_MD_CTX
  std::uint64_t written_ = 0;
};

// The SHA-256 of a file in lower-case hex, read through in pieces.
Result<std::string> file_sha256(const std::filesystem::path& file);

// Free bytes for an unprivileged user where `path` lies.
Result<std::uint64_t> free_bytes(const std::filesystem::path& path);

}  // namespace voxtrel::android::copies
