// The task engine alone, without a logger and with the production logger (standard output to
// /dev/null, the log file in a temporary folder, the page-bound copy forwarded to a counter), for
// a child that prints short lines "line N"; against its floor, a plain poll() reader that only
// counts the lines of the same output, and the CPU time of `cat` moving it.
//
//   build/bench/engine_throughput [stand-in] [size...]
//
// A size is a count of lines (default 300,000) or megabytes of output ("20MB"). Each size runs
// the three readers alternating, best of three, or of one from 20 million lines on.
// The last line holds the figures of the last size for bench/flood_bench.py:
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
#include <vector>

#include <fmt/format.h>

#include "executor/engine.hpp"
#include "lib/log_forwarding.hpp"
#include "logs/logger.hpp"
#include "logs/logger_setup.hpp"
#include "support/child_process.hpp"
#include "support/expected.hpp"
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
  support::drop_result(support::wait_for_child(child->pid), "the processor time of the child is measured");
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
  support::drop_result(support::wait_for_child(child->pid), "the lines read are measured");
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
  support::drop_result(registry.register_task("bench", std::move(channel->sender)), "a fresh registry takes the task");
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

// The lines "line 1" … "line N" that the stand-in prints in at least `bytes` bytes.
long lines_for_bytes(long bytes) {
  long lines = 0;
  long printed = 0;
  // Lines of the same number of digits have the same length.
  for (long first = 1, digits = 1; printed < bytes; first *= 10, ++digits) {
    const long length = 6 + digits;  // "line " + digits + "\n"
    const long of_this_length = std::min(9 * first, (bytes - printed + length - 1) / length);
    lines += of_this_length;
    printed += of_this_length * length;
  }
  return lines;
}

// "20MB" as a count of lines, or a count of lines as it is.
long line_count(const char* size) {
  char* end = nullptr;
  const long value = std::strtol(size, &end, 10);
  return std::strcmp(end, "MB") == 0 ? lines_for_bytes(value * 1000 * 1000) : value;
}

struct SizeFigures {
  double floor = 1e9;
  double alone = 1e9;
  RunTimes logged{1e9, 1e9};
};

SizeFigures measure_size(const std::string& standin, long count, const std::filesystem::path& log_dir) {
  // The best of three runs each (one for the longest), alternating, so a busy machine favours none.
  const int rounds = count >= 20'000'000 ? 1 : 3;
  SizeFigures best;
  std::ofstream null_output("/dev/null");
  for (int round = 0; round < rounds; ++round) {
    best.floor = std::min(best.floor, poll_reader_once(standin, count));
    best.alone = std::min(best.alone, run_engine_once("no logger", standin, count).wall);
    // As the application runs it: the page-bound copy of the records goes to a window's events.
    lib::LogForwarding forwarding;
    forwarding.attach([](std::string) {});
    logs::install(logs::init_logger(forwarding.emitter(),
                                    logs::LoggerEnvironment{log_dir, logs::system_now, &null_output, &null_output}));
    const RunTimes run = run_engine_once("production logger", standin, count);
    if (run.wall < best.logged.wall) best.logged = run;
    logs::uninstall_logger();
    forwarding.detach();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = support::run_step_supervisor_if_asked(argc, argv)) return *status;
  const std::string standin = argc > 1 ? argv[1] : TESSELLAR_STANDIN;
  std::vector<long> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(line_count(argv[i]));
  if (counts.empty()) counts.push_back(300000);

  std::vector<SizeFigures> figures;
  for (const long count : counts) {
    // Each size writes a log file of its own.
    char folder_template[] = "/tmp/tessellar-bench-logs-XXXXXX";
    const std::filesystem::path log_dir = mkdtemp(folder_template);
    figures.push_back(measure_size(standin, count, log_dir));
    std::filesystem::remove_all(log_dir);
  }
  const long count = counts.back();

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
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const SizeFigures& f = figures[i];
    fmt::print(
        "{} lines: poll() reader {:.3f} s, engine alone {:.3f} s (ratio {:.2f}), with the production logger {:.3f} s "
        "(ratio {:.2f} to the poll() reader, {:.2f} to the engine alone; engine thread CPU {:.3f} s)\n",
        counts[i], f.floor, f.alone, f.alone / f.floor, f.logged.wall, f.logged.wall / f.floor, f.logged.wall / f.alone,
        f.logged.cpu);
  }
  fmt::print("load average {:.1f}\n", load[0]);
  const SizeFigures& last = figures.back();
  fmt::print("figures floor_s={:.4f} engine_s={:.4f} logged_s={:.4f} logged_cpu_s={:.4f}\n", last.floor, last.alone,
             last.logged.wall, last.logged.cpu);
  return 0;
}
