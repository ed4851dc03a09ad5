/*
 * Forks a program with its standard output on a pipe and blocks until its first line or the end of
 * its output; the display class learns from that line which number Xvfb chose, exports it as
 * DISPLAY, and ends the server again in its destructor.
 */
#include "support_lib/started_program.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tessellar::testing {

std::string start_reading_first_line(const std::vector<std::string>& argv, pid_t& pid) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    std::vector<char*> words;
    for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    execvp(words[0], words.data());
    _exit(127);
  }
  // The parent's own write end has to go, or read() would never see the end of the output of a
  // program that dies without a line.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  return line;
}

XvfbDisplay::XvfbDisplay() {
  const std::string number =
      start_reading_first_line({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, server_);
  if (number.empty()) throw std::runtime_error("Xvfb named no display");
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
  ::unsetenv("DISPLAY");
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
}

}  // namespace tessellar::testing
