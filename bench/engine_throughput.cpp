// Lines per second through the task engine, and the engine's CPU time, for a child that prints
// 200,000 lines; against the CPU time of `cat` moving the same output to /dev/null.
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "executor/engine.hpp"
#include "logs/logger.hpp"
#include "support/child_process.hpp"

namespace {

using namespace tessellar;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 200000;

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

void run_engine_once(const char* label, const std::string& standin) {
  std::atomic<long> lines{0};
  std::atomic<std::size_t> bytes{0};
  // Serialises each payload as the bridge does.
  const executor::EventEmitter emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
    bytes += payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
    if (event == executor::kStreamLogEvent) ++lines;
  };
  executor::TaskRegistry registry;
  auto channel = executor::make_cancel_channel();
  (void)registry.register_task("bench", std::move(channel->sender));
  executor::EngineRequest step;
  step.task_id = "bench";
  step.program = standin;
  step.envs = {{"STANDIN_REPEAT", std::to_string(kLines)}};
  step.progress_mode = 1;

  const double cpu_before = cpu_seconds(RUSAGE_THREAD);
  const auto started = Clock::now();
  auto result = executor::run_engine_result(emit, registry, step, std::move(channel->receiver));
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = cpu_seconds(RUSAGE_THREAD) - cpu_before;
  fmt::print(
      "engine ({}): {} lines in {:.3f} s wall = {:.0f} lines/s; engine CPU {:.3f} s ({:.2f} us/line); {} event bytes; "
      "{}\n",
      label, lines.load(), wall, lines.load() / wall, cpu, cpu * 1e6 / kLines, bytes.load(),
      result ? "finished" : "failed");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string standin = argc > 1 ? argv[1] : TESSELLAR_STANDIN;

  run_engine_once("no logger", standin);
  std::ofstream null_log(argc > 2 ? argv[2] : "/dev/null");
  logs::install_logger({logs::Sink{[&](logs::Level, std::string_view line) { null_log << line << '\n'; }, {}}});
  run_engine_once("logging every line to a file", standin);
  logs::uninstall_logger();

  support::SpawnOptions producer;
  producer.program = standin;
  producer.envs = {{"STANDIN_REPEAT", std::to_string(kLines)}};
  producer.stdout_mode = support::ChildStream::Discard;
  const double producer_cpu = children_cpu(producer);

  support::SpawnOptions piped;
  piped.program = "/bin/sh";
  piped.args = {"-c", "\"$0\" | cat > /dev/null", standin};
  piped.envs = producer.envs;
  const double piped_cpu = children_cpu(piped);
  fmt::print("cat to /dev/null: CPU {:.3f} s (producer alone {:.3f} s, producer + sh + cat {:.3f} s)\n",
             piped_cpu - producer_cpu, producer_cpu, piped_cpu);
  return 0;
}
