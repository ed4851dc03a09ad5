// Started as <prefix>/bin/python with the argument <prefix>: prints "listed" when the process
// listing shows this very process as the environment's interpreter, then stops the
// environment's interpreters. Exits 0 unless it signalled itself.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "services/dashboard/conda/environments/env_processes.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path prefix = std::filesystem::canonical(argv[1]);
  const auto own = static_cast<std::uint32_t>(getpid());
  const auto listed = tessellar::conda::find_pids_for_executables({(prefix / "bin" / "python").string()});
  if (std::ranges::find(listed, own) != listed.end()) std::puts("listed");
  std::fflush(stdout);
  tessellar::conda::kill_env_python_processes(prefix);
  return 0;
}
