// micromamba create -p P -f FILE, answered while STANDIN_MANIFEST_COPY is set: FILE's content
// is appended to the file STANDIN_MANIFEST_COPY names (one copy per run, so a test sees what
// micromamba was given even after the caller removed FILE), then P is made as a create from
// specs makes it (environment_behaviour.hpp), the specs being FILE's dependency items: the
// lines "  - SPEC" under "dependencies:", pip's own block left out.
#include "manifest_create_behaviour.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "environment_behaviour.hpp"
#include "standin_variables.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> dependency_items(const std::string& manifest) {
  std::vector<std::string> specs;
  std::istringstream lines(manifest);
  bool in_dependencies = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "dependencies:") {
      in_dependencies = true;
    } else if (in_dependencies && line.rfind("  - ", 0) == 0) {
      if (line != "  - pip:") specs.push_back(line.substr(4));
    } else if (line.rfind("    ", 0) != 0) {
      in_dependencies = false;
    }
  }
  return specs;
}

}  // namespace

std::optional<int> manifest_create_behaviour(int argc, char** argv) {
  const char* copy = standin::variable("STANDIN_MANIFEST_COPY");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (copy == nullptr || args.empty() || args[0] != "create") return std::nullopt;
  fs::path prefix;
  fs::path file;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-p") prefix = args[i + 1];
    if (args[i] == "-f") file = args[i + 1];
  }
  if (prefix.empty() || file.empty()) return std::nullopt;
  std::ifstream in(file);
  if (!in) {
    std::cerr << "error: cannot read " << file.string() << '\n';
    return 1;
  }
  std::stringstream manifest;
  manifest << in.rdbuf();
  std::ofstream(copy, std::ios::app) << manifest.str();
  return create_environment(prefix, dependency_items(manifest.str()));
}
