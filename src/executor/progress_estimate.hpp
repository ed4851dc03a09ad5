#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "executor/events.hpp"

namespace tessellar::executor {

// A fraction in 0..1 from a counter such as "3/12" or "3 of 12", or none.
std::optional<double> parse_fraction_progress(std::string_view line);

// The first percentage of the line ("45%", "3.5 %") as a fraction clamped to 0..1.
std::optional<double> parse_percentage(std::string_view line);

// The task's progress as the tools' phrases suggest it (micromamba and pip stages), or none.
std::optional<double> estimate_progress(std::string_view line);

// Progress in basis points (1/10000), rounded half away from zero.
std::uint64_t to_basis_points(double fraction);

// The highest progress a step has reported, in basis points; starts at 0.02.
class ProgressMark {
 public:
  // Raises the mark to `basis_points`; true when that was above the old mark.
  bool raise(std::uint64_t basis_points);

 private:
  std::atomic<std::uint64_t> basis_points_{200};
};

struct ProgressReport {
  double progress;
  std::string message;
};

// The estimate from one output line (progress mode 0: none), with the line trimmed as its
// message, when it raised the step's mark; none when it did not.
std::optional<ProgressReport> raise_progress(ProgressMark& mark, std::uint8_t progress_mode, std::string_view line);

// Estimates progress from one output line (progress mode 0: none) and emits it, with the line
// trimmed as its message, when it exceeds the step's mark.
void maybe_bump_progress(const EventEmitter& emit, std::string_view task_id, ProgressMark& mark,
                         std::uint8_t progress_mode, std::string_view line);

}  // namespace tessellar::executor
