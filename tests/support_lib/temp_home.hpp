#pragma once

#include <filesystem>

namespace tessellar::testing {

// Points HOME (and the XDG folders) at a fresh temporary folder for the whole test process.
// ctest runs every test in its own process, so each test gets a HOME of its own.
void isolate_home_for_process();

// The HOME folder chosen by isolate_home_for_process().
const std::filesystem::path& test_home();

// Removes that HOME with everything below it.
void remove_test_home();

// A fresh empty folder below the test HOME.
std::filesystem::path make_temp_dir(const char* prefix = "tmp");

}  // namespace tessellar::testing
