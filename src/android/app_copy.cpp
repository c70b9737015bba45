#include "android/app_copy.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "android/access.hpp"
#include "android/android.hpp"
#include "android/apk/describe.hpp"
#include "android/apk/resources.hpp"
#include "android/apk/xml.hpp"
#include "android/apk/zip.hpp"
#include "android/packages.hpp"
#include "android/reinstall.hpp"
#include "android/stream.hpp"
#include "android/sync.hpp"
#include "android/users.hpp"
#include "base/files.hpp"
#include "base/hex.hpp"

namespace voxtrel::android {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The most the phone's answer to one install step may print.
constexpr std::size_t INSTALL_ANSWER_BYTES = 64 * 1024;
constexpr std::size_t PIECE_BYTES = 256 * 1024;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t file_size) {
  if (offset > file_size) return std::string();
  length = std::min(length, file_size - offset);
  std::string out(length, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// An entry's bytes from the local file, by the same ranges the phone reading uses.
Result<std::vector<std::uint8_t>> local_entry(int fd, std::uint64_t size, const apk::Entry& entry, std::uint64_t cap) {
  auto range = apk::entry_range(entry, cap);
  if (!range) return std::unexpected(range.error());
  auto bytes = read_at(fd, range->offset, range->length, size);
  if (!bytes) return std::unexpected(bytes.error());
  auto data = apk::entry_data(bytes_of(*bytes), entry, cap);
  if (!data && data.error().starts_with(apk::NEEDS_MORE)) {
    auto exact = apk::exact_entry_range(bytes_of(*bytes), entry);
    if (!exact) return std::unexpected(exact.error());
    bytes = read_at(fd, exact->offset, exact->length, size);
    if (!bytes) return std::unexpected(bytes.error());
    data = apk::entry_data(bytes_of(*bytes), entry, cap);
  }
  return data;
}

struct Pacer {
  const CopyProgress& progress;
  std::uint64_t total = 0;
  Clock::time_point last{};
  void tell(std::uint64_t done, bool always = false) {
    if (!progress) return;
    const auto now = Clock::now();
    if (!always && now - last < PROGRESS_INTERVAL) return;
    last = now;
    progress(done, total);
  }
};

// The file service's reply header, or its FAIL text as the error.
Result<std::array<char, sync::HEADER_BYTES>> read_sync_header(ServiceStream& stream) {
  std::array<char, sync::HEADER_BYTES> head{};
  if (auto r = read_exact(stream, head, "the phone's file service stopped before answering"); !r)
    return std::unexpected(r.error());
  const Bytes b = bytes_of(std::string_view(head.data(), head.size()));
  if (u32(b, 0) == sync::FAIL) {
    const std::uint32_t length = u32(b, 4);
    if (length > sync::MAX_FAIL_BYTES) return std::unexpected(sync::fail_text("(a message too long to show)"));
    std::string text(length, '\0');
    if (auto r = read_exact(stream, text, "the phone's file service stopped before answering"); !r)
      return std::unexpected(r.error());
    return std::unexpected(sync::fail_text(text));
  }
  return head;
}

Result<sync::FileStat> stat_file(ServiceStream& stream, const std::string& path, bool v2) {
  auto ask = sync::request(v2 ? sync::STA2 : sync::STAT, path);
  if (!ask) return std::unexpected(ask.error());
  if (auto w = stream.write(*ask); !w) return std::unexpected(w.error());
  auto head = read_sync_header(stream);
  if (!head) return std::unexpected(head.error());
  std::string reply(head->data(), head->size());
  reply.resize(v2 ? sync::STAT_V2_BYTES : sync::STAT_V1_BYTES);
  if (auto r = read_exact(stream, std::span(reply).subspan(sync::HEADER_BYTES), "the phone's file service stopped before answering");
      !r)
    return std::unexpected(r.error());
  auto stat = sync::read_stat(reply, v2);
  if (!stat) return std::unexpected(std::string(base_name(path)) + ": " + stat.error());
  if (!sync::is_regular(stat->mode)) return std::unexpected(std::string(base_name(path)) + " is not a file on the phone");
  return stat;
}

Result<std::string> receive_file(ServiceStream& stream, const std::string& path, std::uint64_t size,
                                 copies::FileWriter& writer, Pacer& pacer, std::uint64_t& done) {
  auto ask = sync::request(sync::RECV, path);
  if (!ask) return std::unexpected(ask.error());
  if (auto w = stream.write(*ask); !w) return std::unexpected(w.error());
  sync::RecvReader reader(size, [&](std::string_view piece) -> Result<void> {
    if (auto w = writer.write(piece); !w) return w;
    done += piece.size();
    pacer.tell(done);
    return {};
  });
  std::vector<char> buffer(PIECE_BYTES);
  while (!reader.done()) {
    auto n = stream.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto fed = reader.feed(std::string_view(buffer.data(), *n)); !fed) return std::unexpected(fed.error());
  }
  if (auto whole = reader.finish(); !whole) return std::unexpected(whole.error());
  return writer.finish();
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<LocalApk> read_local_apk(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) return std::unexpected(os_error(errno));
  struct stat seen{};
  if (::fstat(fd.fd, &seen) != 0 || !S_ISREG(seen.st_mode)) return std::unexpected("not a regular file");
  const auto size = static_cast<std::uint64_t>(seen.st_size);
  const std::uint64_t tail_at = size > apk::TAIL_BYTES ? size - apk::TAIL_BYTES : 0;
  auto tail = read_at(fd.fd, tail_at, size - tail_at, size);
  if (!tail) return std::unexpected(tail.error());
  auto where = apk::locate_directory(bytes_of(*tail), size);
  if (!where) return std::unexpected(where.error());
  std::string directory_bytes;
  if (auto in_tail = apk::slice(bytes_of(*tail), tail_at, apk::directory_range(*where))) {
    directory_bytes.assign(reinterpret_cast<const char*>(in_tail->data()), in_tail->size());
  } else {
    auto read = read_at(fd.fd, where->offset, where->size, size);
    if (!read) return std::unexpected(read.error());
    directory_bytes = std::move(*read);
  }
  auto entries = apk::read_directory(bytes_of(directory_bytes), *where);
  if (!entries) return std::unexpected(entries.error());
  const apk::Entry* manifest_entry = apk::find_entry(*entries, apk::MANIFEST_ENTRY);
  if (!manifest_entry) return std::unexpected("no manifest");
  auto manifest_bytes = local_entry(fd.fd, size, *manifest_entry, apk::MAX_MANIFEST_BYTES);
  if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
  auto manifest = apk::read_manifest(Bytes(manifest_bytes->data(), manifest_bytes->size()));
  if (!manifest) return std::unexpected(manifest.error());
  LocalApk out{manifest->package, ""};
  std::optional<apk::ResourceTable> table;
  if (const apk::Entry* resources = apk::find_entry(*entries, apk::RESOURCES_ENTRY)) {
    if (auto bytes = local_entry(fd.fd, size, *resources, apk::MAX_RESOURCES_BYTES)) {
      if (auto read = apk::read_resources(std::move(*bytes))) table = std::move(*read);
    }
  }
  out.label = apk::describe(*manifest, table ? &*table : nullptr, "").label;
  return out;
}

Result<CopyMade> copy_app(const AdbServer& server, const std::string& udid, const std::string& package,
                          const fs::path& root, const copies::Limits& limits, const CopyProgress& progress) {
  // Checked before anything is sent: nothing but a plain name may reach the command line.
  if (!is_valid_package_name(package)) return std::unexpected("bad package name");
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  const int user = current_user(*phone);
  const std::string commands[] = {package_path_command(user, package), std::string(PROPERTY_QUERY)};
  auto answers = shell_all(*phone, commands);
  if (!answers[0]) return std::unexpected(answers[0].error());
  auto paths = read_package_paths(*answers[0]);
  if (!paths) return std::unexpected(paths.error());
  const std::string phone_name = answers[1] ? describe_output(udid, *answers[1]).name : std::string();
  const std::string features = phone_features(*phone).value_or("");
  const bool v2 = has_feature(features, "stat_v2");

  auto stream = open_service(*phone, "sync:", COPY_QUIET);
  if (!stream) return std::unexpected(stream.error());
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (const std::string& path : *paths) {
    auto stat = stat_file(**stream, path, v2);
    if (!stat) return std::unexpected(stat.error());
    sizes.push_back(stat->size);
    total += stat->size;
  }

  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected("cannot make the folder for app copies: " + ec.message());
  if (auto room = copies::free_bytes(root); room && *room < total + SPARE_DISK_BYTES)
    return std::unexpected("not enough room on this computer for a copy of " + std::to_string(total) + " bytes");
  auto draft = copies::Draft::start(root, package, udid);
  if (!draft) return std::unexpected(draft.error());

  Pacer pacer{progress, total};
  pacer.tell(0, true);
  std::uint64_t done = 0;
  copies::Copy copy;
  copy.package = package;
  copy.udid = udid;
  copy.phone = phone_name;
  copy.copied_at = seconds_now();
  for (std::size_t i = 0; i < paths->size(); ++i) {
    const std::string name(base_name((*paths)[i]));
    auto writer = copies::FileWriter::create(draft->folder(), name);
    if (!writer) return std::unexpected(writer.error());
    auto digest = receive_file(**stream, (*paths)[i], sizes[i], *writer, pacer, done);
    if (!digest) return std::unexpected(name + ": " + digest.error());
    copy.files.push_back({name, sizes[i], std::move(*digest)});
  }
  (void)(*stream)->write(sync::quit());
  stream->reset();
  phone = std::unexpected(std::string());  // the phone is free for the deletion that follows

  auto apk = read_local_apk(draft->folder() / copy.files.front().name);
  if (!apk) return std::unexpected("the copied base.apk cannot be read: " + apk.error());
  if (apk->package != package)
    return std::unexpected("the copied base.apk belongs to " + dump(Json(apk->package)) + ", not to " + package);
  copy.name = apk->label.empty() ? pretty(package) : apk->label;
  auto placed = draft->commit(copy);
  if (!placed) return std::unexpected(placed.error());
  copies::prune(root, limits, seconds_now(), *placed);
  pacer.tell(total, true);
  return CopyMade{total, copy.files.size()};
}

namespace {

// Streams one kept file into the session, checking its digest as it is read: a file changed
// since it was copied goes no further than the session, which is then abandoned.
Result<void> write_into_session(AdbPhone& phone, std::string_view tool, int session, const copies::Copy& copy,
                                const copies::File& file) {
  Fd fd(::open((copy.folder / file.name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) return std::unexpected(file.name + ": " + os_error(errno));
  struct stat seen{};
  if (::fstat(fd.fd, &seen) != 0 || !S_ISREG(seen.st_mode) || static_cast<std::uint64_t>(seen.st_size) != file.size)
    return std::unexpected("the kept " + file.name + " is not the size it was copied at");
  auto stream = open_service(phone, std::string(EXEC_PREFIX) + install_write_command(tool, file.size, session, file.name),
                             COPY_QUIET);
  if (!stream) return std::unexpected(stream.error());
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  struct DigestFree {
    EVP_MD_CTX* d;
    ~DigestFree() { EVP_MD_CTX_free(d); }
  } free_digest{digest};
  std::vector<char> buffer(PIECE_BYTES);
  std::uint64_t sent = 0;
  while (sent < file.size) {
    const ssize_t n = ::read(fd.fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), file.size - sent));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(file.name + ": " + os_error(errno));
    if (n == 0) return std::unexpected("the kept " + file.name + " ended early");
    EVP_DigestUpdate(digest, buffer.data(), static_cast<std::size_t>(n));
    if (auto w = (*stream)->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !w)
      return std::unexpected(w.error());
    sent += static_cast<std::uint64_t>(n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest, md.data(), &length);
  // The phone has all the bytes by now but only commit installs them.
  if (hex_bytes(std::span<const std::uint8_t>(md.data(), length)) != file.sha256)
    return std::unexpected("the kept " + file.name + " has changed since it was copied");
  auto answer = read_to_end(**stream, INSTALL_ANSWER_BYTES);
  if (!answer) return std::unexpected(answer.error());
  return read_install_answer(*answer);
}

}  // namespace

Result<void> put_back(const AdbServer& server, const std::string& udid, const std::string& package,
                      const fs::path& root) {
  if (!is_valid_package_name(package)) return std::unexpected("bad package name");
  auto copy = copies::find(root, package, udid);
  if (!copy) return std::unexpected("no copy of " + package + " is kept on this computer");
  auto phone = open(udid, server);
  if (!phone) return std::unexpected(phone.error());
  const std::string features = phone_features(*phone).value_or("");
  // Phones before Android 7 have no cmd service; their pm runs the same session commands.
  const std::string_view tool = has_feature(features, "cmd") ? "cmd package" : "pm";
  const int user = current_user(*phone);
  auto exec = [&](const std::string& command, Wait wait) {
    return std::move(exec_all(*phone, std::span(&command, 1), wait).front());
  };
  auto created = exec(install_create_command(tool, copy->bytes(), user), Wait::normal);
  if (!created) {
    if (service_refused(created.error())) return std::unexpected("putting an app back needs Android 5 or later");
    return std::unexpected(created.error());
  }
  auto session = read_install_session(*created);
  if (!session) return std::unexpected(session.error());
  auto abandon = [&](std::string why) -> Result<void> {
    (void)exec(install_abandon_command(tool, *session), Wait::normal);
    return std::unexpected(std::move(why));
  };
  for (const copies::File& file : copy->files)
    if (auto written = write_into_session(*phone, tool, *session, *copy, file); !written) return abandon(written.error());
  auto committed = exec(install_commit_command(tool, *session), Wait::long_task);
  if (!committed) return abandon(committed.error());
  if (auto answer = read_install_answer(*committed); !answer) return abandon(answer.error());
  return {};
}

}  // namespace voxtrel::android
