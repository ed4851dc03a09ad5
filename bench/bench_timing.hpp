#pragma once

// Timing of benchmark runs: wall-clock time with the CPU time spent meanwhile, which a busy
// machine distorts less, and their medians.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tessellar::bench {

using Clock = std::chrono::steady_clock;

inline double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double cpu_millis(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Sample {
  double wall = 0;
  double cpu = 0;
};

// Wall-clock time of one run, and the CPU time of this process's threads (or of the children it
// waited for) meanwhile.
inline Sample time_once(const std::function<void()>& once, int who = RUSAGE_SELF) {
  const double cpu_before = cpu_millis(who);
  const auto started = Clock::now();
  once();
  return {millis(Clock::now() - started), cpu_millis(who) - cpu_before};
}

inline Sample median(std::vector<Sample> samples) {
  std::vector<double> walls, cpus;
  for (const auto& sample : samples) {
    walls.push_back(sample.wall);
    cpus.push_back(sample.cpu);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

inline void report(const char* label, Sample figure, const std::string& note = "") {
  fmt::print("{:<40}{:9.1f} ms wall {:9.1f} ms CPU{}\n", label, figure.wall, figure.cpu, note);
}

}  // namespace tessellar::bench
