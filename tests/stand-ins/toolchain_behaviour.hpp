#pragma once

#include <optional>

// Answers the runs of the private toolchain that the bootstrap and the Google sign-in make, when
// their variables ask for it (see toolchain_behaviour.cpp): the exit status, or none to fall
// through to the generic behaviour.
std::optional<int> toolchain_behaviour(int argc, char** argv);
