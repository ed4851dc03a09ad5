#pragma once

#include <string>

namespace tessellar::testing {

// Whether this process's network holds nothing but loopback, as in a namespace of its own made
// with `unshare -n`; loopback is brought up there where it is still down.
bool loopback_only_network();

// The verdict of the current test run once more in a new loopback-only network namespace.
struct IsolatedRun {
  bool ran = false;     // false: no namespace could be made (not root, no unshare)
  bool passed = false;  // the test passed (or skipped) there
  std::string output;   // what the run printed
};

// Runs the current test again as `unshare -n <this program> --gtest_filter=<its name>`, so that a
// networked program it starts can reach nothing past loopback.
IsolatedRun rerun_current_test_without_network();

}  // namespace tessellar::testing
