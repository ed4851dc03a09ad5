/*
 * Finds the processes below a root by reading the parent id of each process in /proc and walking
 * down from there. Each result pairs the pid with its start time, and signalling reads the entry
 * again and compares both, so a list taken earlier does not hit a newcomer under a reused pid.
 */
#include "support/process_tree.hpp"

#include <signal.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace tessellar::support {
namespace {

struct ProcessEntry {
  ProcessIdentity identity;
  pid_t parent = 0;
};

// Reads /proc/<pid>/stat; the command name in parentheses may hold blanks and parentheses, so
// the fields are counted from the last ')'.
std::optional<ProcessEntry> read_entry(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::string state;
  ProcessEntry entry;
  entry.identity.pid = pid;
  fields >> state >> entry.parent;
  // Fields 5 to 21 come between the parent and the start time (field 22).
  std::string skipped;
  // Seventeen fields are read as text and dropped, since their values do not matter here.
  for (int field = 5; field <= 21; ++field) fields >> skipped;
  fields >> entry.identity.start_time;
  // A short or malformed line fails the stream. A zombie counts as gone: it has already ended and
  // only waits to be reaped.
  if (!fields || state == "Z") return std::nullopt;
  return entry;
}

std::optional<pid_t> numeric_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The whole name must be a number, which leaves out entries such as "self" or "meminfo".
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::vector<ProcessIdentity> process_descendants(pid_t root) {
  std::multimap<pid_t, ProcessIdentity> children;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/proc", ec)) {
    const auto pid = numeric_name(item.path());
    if (!pid) continue;
    // A process may end between the listing and this read; it is then left out.
    if (const auto entry = read_entry(*pid)) children.emplace(entry->parent, entry->identity);
  }
  std::vector<ProcessIdentity> found;
  std::vector<pid_t> parents = {root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    // A parent enters the result before its own children, because its pid is queued only once it
    // has been recorded.
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      parents.push_back(it->second.pid);
    }
  }
  return found;
}

void signal_processes(const std::vector<ProcessIdentity>& processes, int signal) {
  for (const auto& process : processes) {
    const auto now = read_entry(process.pid);
    if (now && now->identity == process) ::kill(process.pid, signal);
  }
}

}  // namespace tessellar::support
