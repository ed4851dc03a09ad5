#pragma once

// micromamba's package search, as the package search runs it:
//   search <query> -c conda-forge --override-channels --json
// With STANDIN_SEARCH_INDEX naming a JSON array of package entries (a channel's index), it
// prints the entries whose "name" contains the query in any letter case, in index order, the
// way micromamba prints a search: {"query":{...},"result":{"msg":"","pkgs":[...],"status":"OK"}}.
// Any other argument list is refused with status 2.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_variables.hpp"

namespace standin {

inline std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The exit status when this run is a search the index answers; nothing otherwise.
inline std::optional<int> answer_search(int argc, char** argv) {
  const char* index_path = standin::variable("STANDIN_SEARCH_INDEX");
  if (index_path == nullptr || argc < 2 || std::string(argv[1]) != "search") return std::nullopt;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 6 || args[2] != "-c" || args[3] != "conda-forge" || args[4] != "--override-channels" ||
      args[5] != "--json") {
    std::cerr << "unsupported search arguments\n";
    return 2;
  }
  std::ifstream in(index_path);
  const auto index = nlohmann::json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string wanted = lowered(args[1]);
  auto found = nlohmann::json::array();
  for (const auto& entry : index) {
    if (lowered(entry.value("name", "")).find(wanted) != std::string::npos) found.push_back(entry);
  }
  const nlohmann::json answer = {{"query", {{"query", args[1]}, {"type", "search"}}},
                                 {"result", {{"msg", ""}, {"pkgs", found}, {"status", "OK"}}}};
  std::cout << answer.dump(2) << '\n';
  return 0;
}

}  // namespace standin
