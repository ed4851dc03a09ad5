#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessellar::testing {

// Starts `argv` (looked up on PATH) with its standard output on a pipe, reads that output's first
// line and answers it; `pid` gets the program, which runs on.
std::string start_reading_first_line(const std::vector<std::string>& argv, pid_t& pid);

// An X server of the test's own (Xvfb) whose display DISPLAY names while it lives.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

 private:
  pid_t server_ = -1;
};

}  // namespace tessellar::testing
