// Writes the bridge's command list: each command's name, the keys the page sends with the JSON
// each holds, and the JSON of its answer, with the records and enumerations they name.

#include <cstdio>
#include <exception>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/command_list.hpp"
#include "support/json_record.hpp"

namespace {

int write_command_list(const char* output) {
  using tessellar::support::Json;
  const auto table = tessellar::lib::build_command_list();
  tessellar::support::JsonShapes shapes;
  Json commands = Json::array();
  for (const auto& entry : table->entries()) {
    Json arguments = Json::object();
    for (const auto& param : entry.params) {
      if (param.shape != nullptr) arguments[param.key] = param.shape(shapes);
    }
    commands.push_back(
        {{"name", entry.name}, {"arguments", std::move(arguments)}, {"answer", entry.answer_shape(shapes)}});
  }
  for (const auto& name : shapes.clashes()) {
    std::fprintf(stderr, "two types are both named %s: the page could not tell their records apart\n", name.c_str());
  }
  if (!shapes.clashes().empty()) return 1;

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << tessellar::support::dump_pretty({{"commands", std::move(commands)}, {"records", shapes.definitions()}})
      << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    return write_command_list(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
