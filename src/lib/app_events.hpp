#pragma once

#include "shell/app_handle.hpp"
#include "shell/shell.hpp"

namespace tessellar::lib {

// A second launch: its command line and working folder reach the running instance, which shows
// its main window and announces the template files named on that command line.
void on_second_instance(const shell::AppHandle& app, const shell::SecondInstance& launch);

// Reopening shows the main window again; opened files are queued and announced.
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace tessellar::lib
