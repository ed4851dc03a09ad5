#pragma once

#include <filesystem>

namespace tessellar::testing {

// Points HOME (and the XDG folders) at a fresh temporary folder.
void isolate_home_for_process();

// Points HOME and the XDG folders at `home`, as isolate_home_for_process() lays them out (for a
// second process working in a test's HOME).
void adopt_home(const std::filesystem::path& home);

// The HOME folder chosen last by isolate_home_for_process().
const std::filesystem::path& test_home();

// Removes that HOME with everything below it.
void remove_test_home();

// Gives every test of the program a fresh HOME of its own, made before its fixture and removed
// after it when it passed, and puts the environment variables, timings, working folder, quit
// signal and queue of opened templates back as they were, so a test never sees what another one
// of the same process left.
void isolate_home_for_each_test();

// A fresh empty folder below the test HOME.
std::filesystem::path make_temp_dir(const char* prefix = "tmp");

// For a death test: the parent's HOME. The child, which runs the test again with a fresh HOME,
// adopts the parent's instead, so that both look at the same folders.
std::filesystem::path share_home_with_death_test_child();

}  // namespace tessellar::testing
