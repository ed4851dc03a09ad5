#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::updater {

// A downloaded update archive kept in an unnamed file of `folder` (nothing of it is left once
// the process ends) instead of in memory, and read back through a read-only mapping.
class ArchiveFile {
 public:
  static support::Expected<ArchiveFile, std::string> create(const std::filesystem::path& folder);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  support::Expected<void, std::string> append(std::string_view chunk);
  // The whole file; valid while this object lives, and no append may follow.
  support::Expected<std::string_view, std::string> map();

 private:
  explicit ArchiveFile(support::UniqueFd fd) : fd_(std::move(fd)) {}
  support::UniqueFd fd_;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
};

}  // namespace tessellar::updater
