/*
 * Writes a shell script that records its arguments and puts the script's folder ahead of the rest
 * of PATH. Each run replaces the record, so recorded_arguments() gives the latest one.
 */
#include "support_lib/recording_program.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support_lib/temp_home.hpp"

namespace tessellar::testing {

RecordingProgram::RecordingProgram(const std::string& name, int exit_status, const std::string& stderr_text,
                                   const std::string& then)
    : bin_(make_temp_dir("bin")) {
  const auto script = bin_ / name;
  // stderr_text stands between single quotes, so it must hold none itself. The temporary stream
  // closes at the end of this statement, which completes the script before anything can start it.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > \"" << (bin_ / "args").string() << "\"\n"
                        << "printf '%s' '" << stderr_text << "' >&2\n"
                        << then << "\n"
                        << "exit " << exit_status << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string search = bin_.string() + (path ? ":" + std::string(path) : "");
  ::setenv("PATH", search.c_str(), 1);
}

std::string RecordingProgram::recorded_arguments() const {
  std::stringstream args;
  if (std::ifstream file(bin_ / "args"); file) args << file.rdbuf();
  return args.str();
}

}  // namespace tessellar::testing
