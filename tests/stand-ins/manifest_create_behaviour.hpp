#pragma once

#include <optional>

// Answers `micromamba create … -p P -f FILE …` while STANDIN_MANIFEST_COPY is set (see
// manifest_create_behaviour.cpp): the exit status, or none to fall through.
std::optional<int> manifest_create_behaviour(int argc, char** argv);
