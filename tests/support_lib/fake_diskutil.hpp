#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "support/captured_run.hpp"

namespace tessellar::testing {

// diskutil's labelled lines: "   Label:   value" for each pair, in order.
std::string diskutil_fields(const std::vector<std::pair<std::string, std::string>>& fields);

// For its lifetime, answers the disk utility's queries from a table of scripted outputs and
// makes a fresh folder below the test HOME the volumes root. A query without an answer fails
// as diskutil does for an unknown disk.
class FakeDiskutil {
 public:
  FakeDiskutil();
  ~FakeDiskutil();
  FakeDiskutil(const FakeDiskutil&) = delete;
  FakeDiskutil& operator=(const FakeDiskutil&) = delete;

  const std::filesystem::path& volumes_root() const { return volumes_root_; }
  // <volumes root>/<name> as a folder, or as a link to `target`.
  std::filesystem::path add_volume_folder(const std::string& name);
  std::filesystem::path add_volume_link(const std::string& name, const std::filesystem::path& target);

  // diskutil's answer to `first second`.
  void answer(const std::string& first, const std::string& second, std::string output);
  void fail(const std::string& first, const std::string& second, std::string standard_error);
  // Every query then fails to start with this reason.
  void refuse_to_start(std::string reason);

  // The queries asked so far, as "first second".
  std::vector<std::string> queries() const;

 private:
  error::Result<support::CapturedRun> run(const std::vector<std::string>& args);

  std::filesystem::path volumes_root_;
  mutable std::mutex mutex_;
  std::map<std::string, support::CapturedRun> answers_;
  std::string start_failure_;
  std::vector<std::string> queries_;
};

}  // namespace tessellar::testing
