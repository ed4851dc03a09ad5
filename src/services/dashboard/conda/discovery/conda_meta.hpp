#pragma once

// The bookkeeping of a conda environment in its folder conda-meta: one JSON record per
// installed package and the change log "history". Both are read leniently (what a field does
// not give stays empty); the records' own JSON form, which the scan cache stores, is read
// strictly.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"
#include "support/json_codec.hpp"

namespace tessellar::conda {

// One installed package.
struct CondaPackageInfo {
  std::string name;  // never empty
  std::string version;
  std::string build;
  std::string channel;  // see normalize_channel (channel_names.hpp)
  std::string license;
  double size_bytes = 0.0;
  std::string url;
  std::vector<std::string> depends;
  // The installed packages that depend on this one; filled by the prefix scan.
  std::vector<std::string> required_by;
  std::vector<std::string> files;
};

// One transaction of conda-meta/history.
struct CondaHistoryTransaction {
  std::uint32_t revision = 0;  // 1 for the file's first transaction
  std::string date;            // the header's text between its markers
  std::string action;          // "create", "install", "remove", "update" or "unknown"
  std::string raw_command;
  std::vector<std::string> specs;  // added, then removed, without their marks
};

// What one package record says the user asked for.
struct RequestedSpec {
  std::string name;  // the record's own "name"
  std::string spec;  // its "requested_spec"
};

// A package file as the prefix scan reads it: the package and, when the record names its
// package itself, its request.
struct PackageRecord {
  CondaPackageInfo package;
  std::optional<RequestedSpec> requested;
};

// The record of one package file; nothing when the file cannot be read as UTF-8 JSON or gives
// no name (the "name" key, else the file name without its extension).
std::optional<CondaPackageInfo> parse_package_json(const std::filesystem::path& path);

// parse_package_json of the file `name` (NUL-terminated) in the folder open as `folder_fd`, with
// the request: "name" and "requested_spec" each a non-blank string (trimmed) or a number (as its
// JSON text).
std::optional<PackageRecord> parse_package_record_at(int folder_fd, std::string_view name);

// The transactions of a history text, in file order.
std::vector<CondaHistoryTransaction> parse_conda_history(std::string_view text);

// The detail document the scan cache stores with an environment: compact JSON
// {"packages": [...], "historyTransactions": [...]}, every package's file list written empty.
std::string write_env_detail(const std::vector<CondaPackageInfo>& packages,
                             const std::vector<CondaHistoryTransaction>& transactions);

struct EnvDetail {
  std::vector<CondaPackageInfo> packages;
  std::vector<CondaHistoryTransaction> history_transactions;
};

// The detail document read back strictly: both keys required and none repeated (others
// skipped), or the array of the two lists; each record likewise (also as the array of its
// values). The error is the first fault, e.g. "missing field `name`".
support::Expected<EnvDetail, std::string> read_env_detail(std::string_view text);

}  // namespace tessellar::conda

// The bridge form of both records: camelCase keys in declared order.
TESSELLAR_JSON_CODEC(tessellar::conda::CondaPackageInfo);
TESSELLAR_JSON_CODEC(tessellar::conda::CondaHistoryTransaction);
