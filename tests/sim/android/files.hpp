// The bytes of the phone's package files, for the file service and the package installer: a
// local file where the scenario names one, else made-up bytes of the file's size (the same for
// the same path every time).
#pragma once
#include "sim/android/phone_state.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrel::sim::android {

struct PhoneFile {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> local;
  std::optional<std::string> failure;  // Package::recv_failure
  std::optional<std::uint64_t> cut;    // Package::recv_cut
};

// A package file the phone has (base.apk or a split), by its phone path.
std::optional<PhoneFile> find_file(const PhoneState& state, std::string_view path);

// `length` bytes from `offset` (fewer at the end).
std::expected<std::string, std::string> read_file(const PhoneFile& file, std::uint64_t offset, std::uint64_t length);

// The whole file, at most `cap` bytes.
std::expected<std::string, std::string> read_whole(const PhoneFile& file, std::uint64_t cap);

}  // namespace voxtrel::sim::android
