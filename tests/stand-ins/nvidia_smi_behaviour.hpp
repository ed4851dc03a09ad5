#pragma once

#include <optional>

// Answers as `nvidia-smi` when the program runs under that name (a link to the stand-in), as
// STANDIN_NVIDIA_SMI says:
//   ready (or unset)  prints "NVIDIA GeForce RTX 4070, 550.54.14" and exits 0
//   failing           prints the driver complaint to stderr and exits 9
//   hanging           sleeps a minute
// The exit status, or none when the program runs under another name.
std::optional<int> nvidia_smi_behaviour(int argc, char** argv);
