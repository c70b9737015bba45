#include "android/copies.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "android/packages.hpp"
#include "android/reinstall.hpp"
#include "base/files.hpp"
#include "base/hex.hpp"

namespace voxtrel::android::copies {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DRAFT_PREFIX = ".draft-";
constexpr std::string_view PART_SUFFIX = ".part";
constexpr std::size_t MAX_TEXT = 512;
constexpr std::int64_t STALE_DRAFT_SECONDS = 24 * 3600;

std::string digest_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &length, EVP_sha256(), nullptr);
  return hex_bytes(std::span<const std::uint8_t>(md.data(), length));
}

bool is_hex64(std::string_view s) {
  return s.size() == 64 && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<void> fsync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(os_error(error));
  return {};
}

// The files are there as the manifest says: regular files (a link is not followed) of its sizes.
Result<void> check_files(const Copy& copy) {
  for (const File& f : copy.files) {
    std::error_code ec;
    const fs::path at = copy.folder / f.name;
    const auto status = fs::symlink_status(at, ec);
    if (ec || !fs::is_regular_file(status)) return std::unexpected(f.name + " is missing");
    const auto size = fs::file_size(at, ec);
    if (ec || size != f.size) return std::unexpected(f.name + " is not the size the copy says");
  }
  return {};
}

}  // namespace

std::uint64_t Copy::bytes() const {
  std::uint64_t total = 0;
  for (const File& f : files) total += f.size;
  return total;
}

std::string folder_name(std::string_view package, std::string_view udid) {
  return std::string(package) + "--" + digest_hex(udid).substr(0, 16);
}

Json to_manifest(const Copy& copy) {
  Json files = Json::array();
  for (const File& f : copy.files) files.push_back(Json{{"name", f.name}, {"size", f.size}, {"sha256", f.sha256}});
  return Json{{"package", copy.package}, {"name", copy.name},         {"udid", copy.udid},
              {"phone", copy.phone},     {"copied_at", copy.copied_at}, {"files", std::move(files)}};
}

Result<Copy> from_manifest(std::string_view text, const fs::path& folder) {
  const nlohmann::json j = parse_json(text);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("its manifest is not a JSON object");
  auto text_field = [&](const char* key, std::string& into) -> Result<void> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().size() > MAX_TEXT)
      return std::unexpected(std::string("its manifest has no usable \"") + key + "\"");
    into = it->get<std::string>();
    return {};
  };
  Copy copy;
  copy.folder = folder;
  for (auto [key, into] : {std::pair{"package", &copy.package}, {"name", &copy.name}, {"udid", &copy.udid}, {"phone", &copy.phone}})
    if (auto r = text_field(key, *into); !r) return std::unexpected(r.error());
  if (!is_valid_package_name(copy.package)) return std::unexpected("its manifest names no valid package");
  const auto at = j.find("copied_at");
  if (at == j.end() || !at->is_number_integer()) return std::unexpected("its manifest has no usable \"copied_at\"");
  copy.copied_at = at->get<std::int64_t>();
  const auto files = j.find("files");
  if (files == j.end() || !files->is_array() || files->empty() || files->size() > MAX_PACKAGE_FILES)
    return std::unexpected("its manifest has no usable list of files");
  for (const auto& f : *files) {
    if (!f.is_object()) return std::unexpected("its manifest has a file that is not an object");
    const auto name = f.find("name"), size = f.find("size"), sha = f.find("sha256");
    if (name == f.end() || !name->is_string() || !is_split_name(name->get_ref<const std::string&>()))
      return std::unexpected("its manifest names a file outside its folder");
    if (size == f.end() || !size->is_number_unsigned()) return std::unexpected("its manifest has a file without a size");
    if (sha == f.end() || !sha->is_string() || !is_hex64(sha->get_ref<const std::string&>()))
      return std::unexpected("its manifest has a file without a SHA-256 digest");
    if (std::ranges::find(copy.files, name->get<std::string>(), &File::name) != copy.files.end())
      return std::unexpected("its manifest names a file twice");
    copy.files.push_back({name->get<std::string>(), size->get<std::uint64_t>(), sha->get<std::string>()});
  }
  return copy;
}

Listing list(const fs::path& root) {
  Listing listing;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    const std::string name = folder.filename().string();
    if (name.starts_with(".")) continue;  // drafts
    std::error_code sec;
    if (!fs::is_directory(it->symlink_status(sec))) {
      listing.skipped.push_back(name + ": not a folder");
      continue;
    }
    auto text = read_small_file(folder / MANIFEST, MAX_MANIFEST_BYTES, "the manifest");
    if (!text) {
      listing.skipped.push_back(name + ": its manifest cannot be read (" + text.error() + ")");
      continue;
    }
    auto copy = from_manifest(*text, folder);
    if (copy && name != folder_name(copy->package, copy->udid)) copy = std::unexpected("it lies in another copy's folder");
    if (copy) {
      if (auto ok = check_files(*copy); !ok) copy = std::unexpected(ok.error());
    }
    if (!copy) {
      listing.skipped.push_back(name + ": " + copy.error());
      continue;
    }
    listing.copies.push_back(std::move(*copy));
  }
  std::ranges::stable_sort(listing.copies, std::ranges::greater{}, &Copy::copied_at);
  return listing;
}

std::optional<Copy> find(const fs::path& root, std::string_view package, std::string_view udid) {
  Listing listing = list(root);
  std::optional<Copy> any;
  for (Copy& copy : listing.copies) {
    if (copy.package != package) continue;
    if (copy.udid == udid) return std::move(copy);
    if (!any) any = std::move(copy);
  }
  return any;
}

std::vector<std::string> prune(const fs::path& root, const Limits& limits, std::int64_t now, const fs::path& keep) {
  std::vector<std::string> removed;
  auto remove = [&](const fs::path& folder, std::string why) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) removed.push_back(folder.filename().string() + ": " + std::move(why));
  };
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(DRAFT_PREFIX)) continue;
    struct stat seen{};
    if (::lstat(it->path().c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) && now - seen.st_mtime > STALE_DRAFT_SECONDS)
      remove(it->path(), "left unfinished");
  }
  Listing listing = list(root);
  const std::int64_t oldest = now - static_cast<std::int64_t>(limits.max_age.count());
  std::uint64_t total = 0;
  std::vector<const Copy*> kept;
  for (const Copy& copy : listing.copies) {  // newest first
    if (copy.folder == keep) {
      total += copy.bytes();
      continue;
    }
    if (copy.copied_at < oldest) {
      remove(copy.folder, "older than the age limit");
      continue;
    }
    kept.push_back(&copy);
    total += copy.bytes();
  }
  while (total > limits.max_bytes && !kept.empty()) {
    const Copy* last = kept.back();
    kept.pop_back();
    total -= last->bytes();
    remove(last->folder, "over the size limit");
  }
  return removed;
}

Result<Draft> Draft::start(const fs::path& root, std::string_view package, std::string_view udid) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected("cannot make the folder for app copies: " + ec.message());
  const std::string name = folder_name(package, udid);
  const fs::path folder = root / (std::string(DRAFT_PREFIX) + name + "-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++));
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected("cannot make the copy's folder: " + os_error(errno));
  return Draft(root, folder, name);
}

Draft::Draft(Draft&& other) noexcept
    : root_(std::move(other.root_)), folder_(std::move(other.folder_)), name_(std::move(other.name_)), done_(other.done_) {
  other.done_ = true;
}

Draft::~Draft() {
  if (done_) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

Result<fs::path> Draft::commit(Copy copy) {
  const std::string text = dump(to_manifest(copy), 1);
  const fs::path manifest = folder_ / MANIFEST;
  {
    const int fd = ::open(manifest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("cannot write the copy's manifest: " + os_error(errno));
    auto w = write_all(fd, text);
    const bool synced = w && ::fsync(fd) == 0;
    ::close(fd);
    if (!w) return std::unexpected("cannot write the copy's manifest: " + w.error());
    if (!synced) return std::unexpected("cannot write the copy's manifest: " + os_error(errno));
  }
  if (auto s = fsync_folder(folder_); !s) return std::unexpected("cannot write the copy: " + s.error());
  const fs::path final_folder = root_ / name_;
  std::error_code ec;
  // The earlier copy of this app from this phone goes first; a crash in between loses it, never
  // the new one, which still lies complete in its draft.
  fs::remove_all(final_folder, ec);
  fs::rename(folder_, final_folder, ec);
  if (ec) return std::unexpected("cannot put the copy in place: " + ec.message());
  done_ = true;
  (void)fsync_folder(root_);
  return final_folder;
}

Result<FileWriter> FileWriter::create(const fs::path& folder, std::string_view name) {
  if (!is_split_name(name)) return std::unexpected("not a package file name");
  const fs::path part = folder / (std::string(name) + std::string(PART_SUFFIX));
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot write the copy: " + os_error(errno));
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  if (digest == nullptr || EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(digest);
    ::close(fd);
    return std::unexpected("cannot start a SHA-256 digest");
  }
  return FileWriter(fd, part, folder / std::string(name), digest);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), part_(std::move(other.part_)), final_(std::move(other.final_)),
      digest_(std::exchange(other.digest_, nullptr)), written_(other.written_) {}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(digest_));
}

Result<void> FileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected("the copy's file is already closed");
  if (auto w = write_all(fd_, bytes); !w) return std::unexpected("cannot write the copy: " + w.error());
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(digest_), bytes.data(), bytes.size());
  written_ += bytes.size();
  return {};
}

Result<std::string> FileWriter::finish() {
  if (fd_ < 0) return std::unexpected("the copy's file is already closed");
  const bool synced = ::fsync(fd_) == 0;
  const int error = errno;
  ::close(std::exchange(fd_, -1));
  if (!synced) return std::unexpected("cannot write the copy: " + os_error(error));
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(digest_), md.data(), &length);
  std::error_code ec;
  fs::rename(part_, final_, ec);
  if (ec) return std::unexpected("cannot write the copy: " + ec.message());
  return hex_bytes(std::span<const std::uint8_t>(md.data(), length));
}

Result<std::string> file_sha256(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(os_error(errno));
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  std::array<char, 256 * 1024> chunk;
  Result<std::string> out;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out = std::unexpected(os_error(errno));
      break;
    }
    if (n == 0) {
      std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
      unsigned int length = 0;
      EVP_DigestFinal_ex(digest, md.data(), &length);
      out = hex_bytes(std::span<const std::uint8_t>(md.data(), length));
      break;
    }
    EVP_DigestUpdate(digest, chunk.data(), static_cast<std::size_t>(n));
  }
  EVP_MD_CTX_free(digest);
  ::close(fd);
  return out;
}

Result<std::uint64_t> free_bytes(const fs::path& path) {
  struct statvfs s{};
  if (::statvfs(path.c_str(), &s) != 0) return std::unexpected(os_error(errno));
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

}  // namespace voxtrel::android::copies
