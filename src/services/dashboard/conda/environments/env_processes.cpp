/*
 * Finds the processes whose command line begins with an environment's own interpreter and stops
 * them in two rounds. kill_env_python_processes resolves the interpreters once, matches them
 * against a ps listing, sends TERM, waits, then lists again and sends KILL to what still matches.
 * Parsing is kept apart from running ps, so pids_in_process_listing depends on its arguments
 * alone.
 */
#include "services/dashboard/conda/environments/env_processes.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "logs/logger.hpp"
#include "services/dashboard/conda/environments/private_env_guard.hpp"
#include "support/captured_run.hpp"
#include "support/expected.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal u32 with an optional leading "+", nothing else.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  // from_chars takes no "+" itself, so it is cut off first; a lone "+" is then empty and refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text such as "12a", and the error test refuses overflow such as
  // 4294967296.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The match must end at a word boundary: "/e/bin/python3" does not match "/e/bin/python3.11 a.py",
// because the rest starts with ".".
bool command_runs(std::string_view command, std::string_view executable) {
  if (!command.starts_with(executable)) return false;
  const std::string_view rest = command.substr(executable.size());
  return rest.empty() || rest.front() == ' ' || rest.front() == '\t';
}

// The interpreters of the environment as canonical path texts, only those inside it: a bin/python
// linking to a system interpreter must not make every process of that interpreter a target.
std::vector<std::string> interpreter_candidates(const fs::path& prefix) {
  std::vector<std::string> candidates;
  for (const char* name : {"python", "python3"}) {
    const fs::path entry = prefix / "bin" / name;
    if (!support::is_existing_file(entry)) continue;
    std::error_code ec;
    // When python and python3 link to one file, the same text is listed twice. That does no harm,
    // since a line is matched at most once.
    const fs::path canonical = fs::canonical(entry, ec);
    if (ec || !path_starts_with(canonical, prefix)) continue;
    candidates.push_back(support::path_text(canonical));
  }
  return candidates;
}

void send_signal(std::string_view signal, std::uint32_t pid) {
  support::drop_result(support::run_captured("kill", {std::string(signal), std::to_string(pid)}),
                       "what counts is what still runs, not kill's status");
}

}  // namespace

std::vector<std::uint32_t> pids_in_process_listing(std::string_view listing,
                                                   const std::vector<std::string>& executables) {
  std::vector<std::uint32_t> pids;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    // A last line without a newline must empty the listing here: npos + 1 wraps to 0, and the loop
    // would read the same line forever.
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);

    // Trimming first keeps padding before the id from being taken for the separator: "  412
    // /e/bin/python a.py" gives 412 and "/e/bin/python a.py".
    line = support::trim_unicode(line);
    const auto split = std::ranges::find_if(line, is_ascii_space);
    if (split == line.end()) continue;
    const auto at = static_cast<std::size_t>(split - line.begin());
    const auto pid = parse_pid(support::trim_unicode(line.substr(0, at)));
    if (!pid) continue;
    const std::string_view command = support::trim_unicode_start(line.substr(at));
    if (std::ranges::any_of(executables, [&](const std::string& e) { return command_runs(command, e); })) {
      pids.push_back(*pid);
    }
  }
  // unique drops only neighbouring repeats, so the ids must be sorted first.
  std::ranges::sort(pids);
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

std::vector<std::uint32_t> find_pids_for_executables(const std::vector<std::string>& executables) {
  const auto listed = support::run_captured("ps", {"-ax", "-o", "pid=,command="});
  if (!listed || listed->exit_status != 0) return {};
  return pids_in_process_listing(support::lossy_utf8(listed->standard_output), executables);
}

void kill_env_python_processes(const fs::path& prefix) {
  const auto candidates = interpreter_candidates(prefix);
  if (candidates.empty()) return;
  const auto found = find_pids_for_executables(candidates);
  if (found.empty()) return;

  const auto own = static_cast<std::uint32_t>(getpid());
  for (const std::uint32_t pid : found) {
    if (pid == own) continue;
    logs::warn("delete_conda", "终止环境内 Python 进程 pid={} prefix={}", pid, support::path_text(prefix));
    send_signal("-TERM", pid);
  }
  std::this_thread::sleep_for(support::timings().env_process_term_wait);
  // A fresh listing, not `found`, so an id that has ended or now belongs to another program is not
  // killed.
  for (const std::uint32_t pid : find_pids_for_executables(candidates)) {
    if (pid != own) send_signal("-KILL", pid);
  }
  std::this_thread::sleep_for(support::timings().env_process_kill_settle);
}

}  // namespace tessellar::conda
