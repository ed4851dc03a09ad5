/*
 * Matches on the last path component of argv[0] alone, so a link in whatever folder qualifies,
 * then picks the answer from one variable. A mode other than hanging or failing gets the success
 * line, just like unset.
 */
#include "nvidia_smi_behaviour.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "standin_variables.hpp"

std::optional<int> nvidia_smi_behaviour(int argc, char** argv) {
  if (argc < 1 || std::filesystem::path(argv[0]).filename() != "nvidia-smi") return std::nullopt;
  const char* mode = standin::variable("STANDIN_NVIDIA_SMI");
  const std::string chosen = mode != nullptr ? mode : "ready";
  if (chosen == "hanging") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (chosen == "failing") {
    std::cerr << "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n";
    return 9;
  }
  std::cout << "NVIDIA GeForce RTX 4070, 550.54.14\n";
  return 0;
}
