#pragma once

// What a creation or an import killed midway leaves behind, and its removal. Each such task
// marks its environment folder as in progress (a file of ours in "<data root>/tmp/creating",
// naming the manifest an import reads) before micromamba makes the folder, and drops the mark
// when it ends. A mark that no task of this process holds is therefore a killed task's: its
// folder, when it never got its conda-meta, and its manifest go, so the name is free again.

#include <filesystem>
#include <optional>
#include <string>

#include "error/app_error.hpp"

namespace tessellar::conda {

class InProgressMark {
 public:
  // Marks `prefix` (<data root>/envs/<name>); `manifest` is the import's manifest, if any.
  static error::Result<InProgressMark> place(const std::filesystem::path& prefix,
                                             const std::optional<std::filesystem::path>& manifest);
  InProgressMark(InProgressMark&& other) noexcept;
  InProgressMark& operator=(InProgressMark&&) = delete;
  InProgressMark(const InProgressMark&) = delete;
  ~InProgressMark();

 private:
  explicit InProgressMark(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

// The mark of `prefix` when no running task holds it: removes the folder if it has no
// conda-meta, the manifest the mark names, then the mark. Anything else is left alone.
void remove_interrupted_creation(const std::filesystem::path& prefix);

// At start-up, before anything runs: every mark of the data root as above, and the import
// manifests its ".import" folder still holds.
void remove_interrupted_creations_at_start(const std::filesystem::path& data_dir);

}  // namespace tessellar::conda
