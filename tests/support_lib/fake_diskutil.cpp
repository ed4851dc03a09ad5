/*
 * Stands in for diskutil by overriding the runner and the volumes root in shell::platform. The
 * arguments of a query, joined with spaces, are the key into a table that answer() and fail()
 * fill. One mutex guards the table, the start failure and the query log, so a test can script
 * answers while queries come from other threads.
 */
#include "support_lib/fake_diskutil.hpp"

#include <fmt/format.h>

#include "shell/platform/diskutil.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::testing {

namespace fs = std::filesystem;

std::string diskutil_fields(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  // The label is padded to 27 characters, so values line up: "Part of Whole:" has 14 and gets 13
  // spaces after it.
  for (const auto& [label, value] : fields) text += fmt::format("   {:<27}{}\n", label, value);
  return text;
}

FakeDiskutil::FakeDiskutil() : volumes_root_(make_temp_dir("Volumes")) {
  shell::platform::override_volumes_root(volumes_root_);
  // The runner captures `this`, so the destructor has to take it out again before the object is
  // gone.
  shell::platform::override_diskutil([this](const std::vector<std::string>& args) { return run(args); });
}

FakeDiskutil::~FakeDiskutil() {
  shell::platform::override_diskutil({});
  shell::platform::override_volumes_root({});
}

fs::path FakeDiskutil::add_volume_folder(const std::string& name) {
  const fs::path folder = volumes_root_ / name;
  fs::create_directories(folder);
  return folder;
}

fs::path FakeDiskutil::add_volume_link(const std::string& name, const fs::path& target) {
  const fs::path link = volumes_root_ / name;
  fs::create_directory_symlink(target, link);
  return link;
}

void FakeDiskutil::answer(const std::string& first, const std::string& second, std::string output) {
  std::lock_guard lock(mutex_);
  // A later answer() or fail() for the same pair replaces the earlier one.
  answers_[first + " " + second] = {0, std::move(output), ""};
}

void FakeDiskutil::fail(const std::string& first, const std::string& second, std::string standard_error) {
  std::lock_guard lock(mutex_);
  answers_[first + " " + second] = {1, "", std::move(standard_error)};
}

void FakeDiskutil::refuse_to_start(std::string reason) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(reason);
}

std::vector<std::string> FakeDiskutil::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

error::Result<support::CapturedRun> FakeDiskutil::run(const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  std::string query;
  // {"info", "disk10"} becomes "info disk10", the same form answer() builds its keys in.
  for (const auto& arg : args) query += (query.empty() ? "" : " ") + arg;
  // Logged before the outcome is known, so queries() also lists those that fail or never start.
  queries_.push_back(query);
  // Checked before the table, so a start failure overrides scripted answers. An empty reason
  // counts as no failure.
  if (!start_failure_.empty()) return error::fail(error::AppError::io(start_failure_));
  const auto found = answers_.find(query);
  if (found != answers_.end()) return found->second;
  return support::CapturedRun{1, "", fmt::format("Could not find disk: {}\n", args.empty() ? "" : args.back())};
}

}  // namespace tessellar::testing
