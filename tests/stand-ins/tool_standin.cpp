// Stand-in for micromamba and gcloud. Driven by environment variables, in this order:
//   STANDIN_RECORD            append "arg=", "cwd=" and "env=" lines describing this run to the file
//   STANDIN_SEARCH_INDEX      answer micromamba's search from this index (search_behaviour.hpp)
//   STANDIN_GRANDCHILD_MS     leave a grandchild that sleeps this long holding stdout and stderr
//   STANDIN_GRANDCHILD_PIDFILE  write the grandchild's process id there
//   STANDIN_GRANDCHILD_ESCAPE   "1": the grandchild moves to a process group of its own;
//                               "session": to a session of its own; "orphan": to a session
//                               of its own below a child that has ended before the stand-in goes on
//   STANDIN_STDOUT / STANDIN_STDERR   bytes written as they are
//   STANDIN_REPEAT            print this many numbered lines "line N" to stdout
//   STANDIN_LONG_LINE         then this many bytes of one line without an end (long_line.cpp)
//   STANDIN_SLEEP_MS          then sleep
//   STANDIN_SIGNAL            then raise this signal
//   STANDIN_EXIT              exit status (default 0)
// The manifest creates of manifest_create_behaviour.cpp and the environment runs of
// environment_behaviour.cpp answer first, then the toolchain runs of
// toolchain_behaviour.cpp, both before all but STANDIN_RECORD.
// The account queries of account_queries.hpp (also as python) answer before the output variables.
// Run through a link named nvidia-smi, it answers as nvidia_smi_behaviour.hpp says.
// An empty variable reads as unset (standin_variables.hpp).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "account_queries.hpp"
#include "environment_behaviour.hpp"
#include "manifest_create_behaviour.hpp"
#include "nvidia_smi_behaviour.hpp"
#include "search_behaviour.hpp"
#include "standin_variables.hpp"
#include "toolchain_behaviour.hpp"

extern char** environ;
void print_long_line();

namespace {

long number(const char* name, long fallback) {
  const char* value = standin::variable(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : fallback;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void record(int argc, char** argv, const char* path) {
  std::ofstream out(path, std::ios::app);
  for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << '\n';
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) out << "cwd=" << cwd << '\n';
  for (char** entry = environ; *entry != nullptr; ++entry) out << "env=" << *entry << '\n';
}

void write_pidfile(pid_t pid) {
  if (const char* pidfile = standin::variable("STANDIN_GRANDCHILD_PIDFILE"); pidfile != nullptr && pid > 0) {
    std::ofstream(pidfile) << pid << '\n';
  }
}

void leave_grandchild(long sleep_ms) {
  const char* escaping = standin::variable("STANDIN_GRANDCHILD_ESCAPE");
  const std::string escape = escaping != nullptr ? escaping : "";
  const auto sleep_and_exit = [sleep_ms](bool own_group, bool own_session) {
    if (own_group) setpgid(0, 0);
    if (own_session) setsid();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    _exit(0);
  };
  const pid_t pid = fork();
  if (pid == 0 && escape == "orphan") {
    const pid_t orphan = fork();
    if (orphan == 0) sleep_and_exit(false, true);
    write_pidfile(orphan);
    _exit(0);
  }
  if (pid == 0) sleep_and_exit(escape == "1", escape == "session");
  if (escape == "orphan") {
    waitpid(pid, nullptr, 0);
  } else {
    write_pidfile(pid);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = nvidia_smi_behaviour(argc, argv)) return *status;
  if (const char* path = standin::variable("STANDIN_RECORD")) record(argc, argv, path);
  if (const auto status = manifest_create_behaviour(argc, argv)) return *status;
  if (const auto status = environment_behaviour(argc, argv)) return *status;
  if (const auto status = toolchain_behaviour(argc, argv)) return *status;
  if (const auto status = standin::answer_search(argc, argv)) return *status;
  if (const long ms = number("STANDIN_GRANDCHILD_MS", 0); ms > 0) leave_grandchild(ms);
  if (const auto status = answer_account_query(argc, argv)) return *status;
  if (const char* text = standin::variable("STANDIN_STDOUT")) write_all(STDOUT_FILENO, text);
  if (const char* text = standin::variable("STANDIN_STDERR")) write_all(STDERR_FILENO, text);
  if (const long lines = number("STANDIN_REPEAT", 0); lines > 0) {
    std::string chunk;
    for (long i = 1; i <= lines; ++i) {
      chunk += "line " + std::to_string(i) + '\n';
      if (chunk.size() >= 65536) {
        write_all(STDOUT_FILENO, chunk);
        chunk.clear();
      }
    }
    write_all(STDOUT_FILENO, chunk);
  }
  print_long_line();
  if (const long ms = number("STANDIN_SLEEP_MS", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (const long sig = number("STANDIN_SIGNAL", 0); sig > 0) raise(static_cast<int>(sig));
  return static_cast<int>(number("STANDIN_EXIT", 0));
}
