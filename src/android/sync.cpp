#include "android/sync.hpp"

#include <sys/stat.h>

#include "base/little_endian.hpp"

namespace voxtrel::android::sync {

namespace {

std::string larger_text(std::uint64_t expected) {
  return "the phone sent more of the file than the " + std::to_string(expected) + " bytes it said it has";
}

}  // namespace

Result<std::string> request(std::uint32_t id, std::string_view path) {
  if (path.empty()) return std::unexpected("no file named for the phone's file service");
  if (path.size() > MAX_PATH_BYTES) return std::unexpected("a file path longer than the phone's file service takes");
  std::string out;
  put_u32(out, id);
  put_u32(out, static_cast<std::uint32_t>(path.size()));
  return out.append(path);
}

std::string quit() {
  std::string out;
  put_u32(out, QUIT);
  put_u32(out, 0);
  return out;
}

bool is_regular(std::uint32_t mode) { return (mode & S_IFMT) == S_IFREG; }

std::string fail_text(std::string_view message) {
  std::string line;
  for (char c : message.substr(0, MAX_FAIL_BYTES)) {
    if (c == '\n' || c == '\r' || c == '\t') line += ' ';
    else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return "the phone's file service refused: " + (line.empty() ? std::string("no reason given") : line);
}

Result<FileStat> read_stat(std::string_view reply, bool v2) {
  const Bytes b = bytes_of(reply);
  const std::size_t want = v2 ? STAT_V2_BYTES : STAT_V1_BYTES;
  if (b.size() != want) return std::unexpected("the phone's file service sent a status of the wrong length");
  const std::uint32_t word = u32(b, 0);
  if (word != (v2 ? STA2 : STAT)) return std::unexpected("the phone's file service answered a status request with something else");
  FileStat stat;
  if (v2) {
    // id, error, dev u64, ino u64, mode, nlink, uid, gid, size u64, atime, mtime, ctime
    if (u32(b, 4) != 0) return std::unexpected("no such file on the phone (error " + std::to_string(u32(b, 4)) + ")");
    stat.mode = u32(b, 24);
    stat.size = u64(b, 40);
  } else {
    stat.mode = u32(b, 4);
    stat.size = u32(b, 8);
  }
  if (stat.mode == 0) return std::unexpected("no such file on the phone");
  return stat;
}

Result<void> RecvReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (done_) return std::unexpected("the phone sent more after the end of the file");
    if (in_data_) {
      const std::size_t take = std::min<std::size_t>(*in_data_, bytes.size());
      if (take > expected_ - received_) return std::unexpected(larger_text(expected_));
      if (auto r = sink_(bytes.substr(0, take)); !r) return r;
      received_ += take;
      bytes.remove_prefix(take);
      *in_data_ -= static_cast<std::uint32_t>(take);
      if (*in_data_ == 0) in_data_.reset();
      continue;
    }
    if (fail_left_) {
      const std::size_t take = std::min<std::size_t>(*fail_left_, bytes.size());
      fail_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      *fail_left_ -= static_cast<std::uint32_t>(take);
      if (*fail_left_ == 0) return std::unexpected(fail_text(fail_));
      continue;
    }
    const std::size_t take = std::min(HEADER_BYTES - header_.size(), bytes.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (header_.size() < HEADER_BYTES) continue;
    const Bytes h = bytes_of(header_);
    const std::uint32_t word = u32(h, 0), length = u32(h, 4);
    header_.clear();
    if (word == DATA) {
      if (length > MAX_DATA_BYTES) return std::unexpected("the phone's file service sent a piece larger than 64 KiB");
      if (length > 0) in_data_ = length;
    } else if (word == DONE) {
      done_ = true;
    } else if (word == FAIL) {
      if (length > MAX_FAIL_BYTES) return std::unexpected(fail_text("(a message too long to show)"));
      if (length == 0) return std::unexpected(fail_text(""));
      fail_left_ = length;
    } else {
      return std::unexpected("the phone's file service sent something other than a file");
    }
  }
  return {};
}

Result<void> RecvReader::finish() const {
  if (!done_) return std::unexpected("the phone's file service stopped before the end of the file");
  if (received_ != expected_)
    return std::unexpected("the phone sent " + std::to_string(received_) + " bytes of a file it said has " +
                           std::to_string(expected_));
  return {};
}

}  // namespace voxtrel::android::sync
