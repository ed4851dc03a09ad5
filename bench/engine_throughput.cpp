// The task engine alone, without a logger and with the production logger (standard output to
// /dev/null, the log file in a temporary folder, no window to forward to), for a child that
// prints N short lines (default 300,000); against its floor, a plain poll() reader that only
// counts the lines of the same output, and the CPU time of `cat` moving it.
//
//   build/bench/engine_throughput [stand-in] [lines]
//
// The last line holds the figures for bench/flood_bench.py:
// "figures floor_s=… engine_s=… logged_s=… logged_cpu_s=…".
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "executor/engine.hpp"
#include "logs/logger.hpp"
#include "logs/logger_setup.hpp"
#include "support/child_process.hpp"
#include "support/step_supervisor.hpp"

namespace {

using namespace tessellar;
using Clock = std::chrono::steady_clock;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of the children that `options` starts, run to their end.
double children_cpu(const support::SpawnOptions& options) {
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  auto child = support::spawn_child(options);
  if (!child) return -1;
  (void)support::wait_for_child(child->pid);
  return cpu_seconds(RUSAGE_CHILDREN) - before;
}

// The floor: the same child's output read through poll() in 4096-byte reads, lines counted.
double poll_reader_once(const std::string& standin, long count) {
  support::SpawnOptions options;
  options.program = standin;
  options.envs = {{"STANDIN_REPEAT", std::to_string(count)}};
  options.stdout_mode = support::ChildStream::Pipe;
  const auto started = Clock::now();
  auto child = support::spawn_child(options);
  if (!child) return -1;
  long lines = 0;
  std::array<char, 4096> buffer;
  for (;;) {
    pollfd entry{child->stdout_pipe.get(), POLLIN, 0};
    if (poll(&entry, 1, -1) < 0) continue;
    const ssize_t n = read(entry.fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    lines += std::count(buffer.data(), buffer.data() + n, '\n');
  }
  (void)support::wait_for_child(child->pid);
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  fmt::print("poll() reader: {} lines in {:.3f} s wall\n", lines, wall);
  return wall;
}

struct RunTimes {
  double wall;
  double cpu;
};

// Wall and engine-thread CPU time of one task run.
RunTimes run_engine_once(const char* label, const std::string& standin, long count) {
  std::atomic<long> lines{0};
  std::atomic<std::size_t> bytes{0};
  // Takes each payload as JSON text, as the application's emitter hands it to the shell.
  const auto emit = executor::EventEmitter::of_text([&](std::string_view event, std::string payload_json) {
    bytes += payload_json.size();
    if (event == executor::kStreamLogEvent) ++lines;
  });
  executor::TaskRegistry registry;
  auto channel = executor::make_cancel_channel();
  (void)registry.register_task("bench", std::move(channel->sender));
  executor::EngineRequest step;
  step.task_id = "bench";
  step.program = standin;
  step.envs = {{"STANDIN_REPEAT", std::to_string(count)}};
  step.progress_mode = 1;

  const double cpu_before = cpu_seconds(RUSAGE_THREAD);
  const auto started = Clock::now();
  auto result = executor::run_engine_result(emit, registry, step, std::move(channel->receiver));
  logs::flush();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = cpu_seconds(RUSAGE_THREAD) - cpu_before;
  fmt::print(
      "engine ({}): {} lines in {:.3f} s wall = {:.0f} lines/s; engine thread CPU {:.3f} s ({:.2f} us/line); "
      "{} event bytes; {}\n",
      label, lines.load(), wall, static_cast<double>(lines.load()) / wall, cpu, cpu * 1e6 / static_cast<double>(count),
      bytes.load(), result ? "finished" : "failed");
  return {wall, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = support::run_step_supervisor_if_asked(argc, argv)) return *status;
  const std::string standin = argc > 1 ? argv[1] : TESSELLAR_STANDIN;
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 300000;

  // The best of three runs each, alternating, so a busy machine favours neither.
  double floor = 1e9;
  double alone = 1e9;
  RunTimes logged{1e9, 1e9};
  char folder_template[] = "/tmp/tessellar-bench-logs-XXXXXX";
  const std::filesystem::path log_dir = mkdtemp(folder_template);
  std::ofstream null_output("/dev/null");
  for (int round = 0; round < 3; ++round) {
    floor = std::min(floor, poll_reader_once(standin, count));
    alone = std::min(alone, run_engine_once("no logger", standin, count).wall);
    logs::install(
        logs::init_logger({}, logs::LoggerEnvironment{log_dir, logs::system_now, &null_output, &null_output}));
    const RunTimes run = run_engine_once("production logger", standin, count);
    if (run.wall < logged.wall) logged = run;
    logs::uninstall_logger();
  }
  std::filesystem::remove_all(log_dir);

  support::SpawnOptions producer;
  producer.program = standin;
  producer.envs = {{"STANDIN_REPEAT", std::to_string(count)}};
  producer.stdout_mode = support::ChildStream::Discard;
  const double producer_cpu = children_cpu(producer);

  support::SpawnOptions piped;
  piped.program = "/bin/sh";
  piped.args = {"-c", "\"$0\" | cat > /dev/null", standin};
  piped.envs = producer.envs;
  const double piped_cpu = children_cpu(piped);
  fmt::print("cat to /dev/null: CPU {:.3f} s (producer alone {:.3f} s, producer + sh + cat {:.3f} s)\n",
             piped_cpu - producer_cpu, producer_cpu, piped_cpu);
  double load[3] = {0, 0, 0};
  (void)getloadavg(load, 3);
  fmt::print(
      "best of three: poll() reader {:.3f} s, engine alone {:.3f} s (ratio {:.2f}), with the production logger "
      "{:.3f} s (ratio {:.2f} to the engine alone); load average {:.1f}\n",
      floor, alone, alone / floor, logged.wall, logged.wall / alone, load[0]);
  fmt::print("figures floor_s={:.4f} engine_s={:.4f} logged_s={:.4f} logged_cpu_s={:.4f}\n", floor, alone, logged.wall,
             logged.cpu);
  return 0;
}
