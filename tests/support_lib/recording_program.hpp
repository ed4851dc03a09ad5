#pragma once

#include <filesystem>
#include <string>

namespace tessellar::testing {

// Puts a program `name` first on PATH that records its arguments, one a line, writes
// `stderr_text` to its standard error, runs the shell text `then` and exits with `exit_status`.
class RecordingProgram {
 public:
  RecordingProgram(const std::string& name, int exit_status = 0, const std::string& stderr_text = "",
                   const std::string& then = "");

  // The recorded arguments, or an empty text when it never ran.
  std::string recorded_arguments() const;
  // The folder put first on PATH, which holds the program.
  const std::filesystem::path& folder() const { return bin_; }

 private:
  std::filesystem::path bin_;
};

}  // namespace tessellar::testing
