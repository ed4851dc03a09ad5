#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Answers the environment runs of micromamba and of an environment's python when
// STANDIN_CONDA_ENVS is set (see environment_behaviour.cpp): the exit status, or none to fall
// through to the other behaviours.
std::optional<int> environment_behaviour(int argc, char** argv);

// The create of a prefix from specs as environment_behaviour.cpp describes it (scripted by the
// same variables); the exit status.
int create_environment(const std::filesystem::path& prefix, const std::vector<std::string>& specs);
