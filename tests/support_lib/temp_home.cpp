/*
 * Moves the process into throw-away HOME folders. A single static path holds the current one:
 * adopting a folder stores it there and exports HOME and the XDG variables, while removal and new
 * temporary folders read it back. A Google Test listener saves the environment and working folder
 * before a test, gives it a fresh HOME, and undoes the process-wide changes afterwards. A death
 * test's child finds its parent's HOME through an environment variable.
 */
#include "support_lib/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "lifecycle/open_files.hpp"
#include "support/quit_signal.hpp"
#include "support/timings.hpp"

extern char** environ;

namespace tessellar::testing {
namespace {

// The path is never deleted, so it stays usable while other statics are destroyed at exit.
std::filesystem::path& home_slot() {
  static auto& path = *new std::filesystem::path;
  return path;
}

std::filesystem::path make_dtemp(const std::filesystem::path& parent, const char* prefix) {
  // mkdtemp() overwrites the six X's in place, so the pattern must be a writable string and
  // afterwards holds the path of the created folder.
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  return pattern;
}

}  // namespace

void adopt_home(const std::filesystem::path& home) {
  home_slot() = home;
  ::setenv("HOME", home.c_str(), 1);
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
    // The folder is named after the variable itself: XDG_DATA_HOME becomes
    // `<home>/.XDG_DATA_HOME`.
    auto dir = home / (std::string(".") + var);
    std::filesystem::create_directories(dir);
    ::setenv(var, dir.c_str(), 1);
  }
}

void isolate_home_for_process() {
  adopt_home(make_dtemp(std::filesystem::temp_directory_path(), "tessellar-test-home"));
}

const std::filesystem::path& test_home() { return home_slot(); }

void remove_test_home() {
  if (home_slot().empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(home_slot(), ignored);
}

std::filesystem::path make_temp_dir(const char* prefix) { return make_dtemp(home_slot(), prefix); }

namespace {

std::vector<std::string> environment_now() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  return variables;
}

// The environment as it was, variables a test set (stand-in scripts among them) removed.
void restore_environment(const std::vector<std::string>& saved) {
  const auto now = environment_now();
  if (now == saved) return;
  // Walks the copy, not `environ`, which unsetenv() rearranges.
  for (const auto& variable : now) ::unsetenv(variable.substr(0, variable.find('=')).c_str());
  for (const auto& variable : saved) {
    // Splits at the first equals sign, so `A=b=c` restores A with the value `b=c`.
    const auto equals = variable.find('=');
    ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }
}

class HomePerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    saved_ = environment_now();
    std::error_code ignored;
    working_folder_ = std::filesystem::current_path(ignored);
    isolate_home_for_process();
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    // A failing test keeps its HOME to look into.
    if (!test.result()->Failed()) remove_test_home();
    // Only the variables go back; home_slot() keeps naming the ended test's folder until the next
    // test starts.
    restore_environment(saved_);
    support::override_timings({});
    // What a run of the application leaves in the process: the quit it fired and the template
    // paths its page never took.
    support::rearm_quit_signal();
    (void)lifecycle::take_pending_paths();
    std::error_code ignored;
    std::filesystem::current_path(working_folder_, ignored);
  }
  std::vector<std::string> saved_;
  std::filesystem::path working_folder_;
};

}  // namespace

// The listener list owns the object and deletes it.
void isolate_home_for_each_test() { ::testing::UnitTest::GetInstance()->listeners().Append(new HomePerTest); }

std::filesystem::path share_home_with_death_test_child() {
  constexpr const char* kVariable = "TESSELLAR_DEATH_TEST_HOME";
  // A set variable means this is the child, which inherited it from the parent.
  if (const char* parent = std::getenv(kVariable)) {
    adopt_home(parent);
    return parent;
  }
  ::setenv(kVariable, test_home().c_str(), 1);
  return test_home();
}

}  // namespace tessellar::testing
