#pragma once

#include <optional>

// Answers the environment runs of micromamba and of an environment's python when
// STANDIN_CONDA_ENVS is set (see environment_behaviour.cpp): the exit status, or none to fall
// through to the other behaviours.
std::optional<int> environment_behaviour(int argc, char** argv);
