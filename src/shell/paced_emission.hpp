#pragma once

namespace tessellar::shell {

// Marks the emissions of the current thread, while it lives, as a flood (a task's output lines
// and their log records): the shell may make each wait, for a bounded time, until the windows
// have taken the events before it, so the flood goes at the pages' pace and the events waiting
// for them stay bounded. For threads that hold no lock the UI thread may need.
class PacedEmissionScope {
 public:
  PacedEmissionScope();
  ~PacedEmissionScope();
  PacedEmissionScope(const PacedEmissionScope&) = delete;
  PacedEmissionScope& operator=(const PacedEmissionScope&) = delete;

 private:
  bool outer_;
};

// Whether the current thread is inside a PacedEmissionScope.
bool emissions_paced();

}  // namespace tessellar::shell
