#pragma once

// The cheap change fingerprint of an environment prefix: what its conda-meta folder and its
// site-packages distribution records look like from their listings and file times, and a digest
// of its history. No package record is read.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tessellar::conda {

struct EnvFingerprint {
  std::int64_t meta_file_count = 0;  // regular files directly in conda-meta
  std::int64_t meta_mtime_ms = 0;    // the newest of their modification times
  std::int64_t history_len = -1;     // bytes of conda-meta/history; -1 when it has no metadata
  std::string history_hash;          // fnv1a64_hex of those bytes; empty with history_len -1
  std::int64_t pip_dist_count = 0;   // .dist-info and .egg-info entries in site-packages
  std::int64_t pip_mtime_ms = 0;     // the newest of their modification times

  bool operator==(const EnvFingerprint&) const = default;
};

enum class FingerprintFailure {
  NoEnvironment,  // conda-meta is missing
  Unreadable,     // conda-meta or the history could not be read
};

// FNV-1a 64 of the bytes as 16 lower-case hexadecimal digits.
std::string fnv1a64_hex(std::span<const char> bytes);

support::Expected<EnvFingerprint, FingerprintFailure> read_fingerprint(const std::filesystem::path& prefix);

}  // namespace tessellar::conda
