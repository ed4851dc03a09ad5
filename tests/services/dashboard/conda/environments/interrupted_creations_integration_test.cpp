/*
 * Kills the application in the middle of creating or importing an environment, then checks that a
 * restart clears the half-made folder and that the same request succeeds. The killed application
 * must be a separate process, so this binary starts itself again with a filter for the disabled
 * test and passes home, command and arguments through environment variables. Both processes work
 * in the same home, which lets the parent watch the child's files and then act as the restarted
 * application.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/dashboard/conda/environments/env_processes.hpp"
#include "support/json_text.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_toolchain.hpp"
#include "support_lib/running_app.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

extern char** environ;

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;

// Must match the suite and name of the disabled test below, or the child would find no test to run
// and the wait for its files would time out.
constexpr const char* kChildTest = "InterruptedTasks.DISABLED_StartsATaskAndWaitsToBeKilled";

// The boot disk only, so a second process answers the same disks.
void script_boot_disk(testing::FakeDiskutil& fake) {
  // The answers form a chain: "/" is disk1s1, its whole disk is disk0, and disk0 names itself. The
  // volume name is the one that the payloads below ask for.
  fake.answer("info", "/",
              testing::diskutil_fields({{"Device Identifier:", "disk1s1"}, {"Volume Name:", "Macintosh HD"}}));
  fake.answer("info", "disk1s1", testing::diskutil_fields({{"Part of Whole:", "disk0"}}));
  fake.answer("info", "disk0", testing::diskutil_fields({{"Part of Whole:", "disk0"}}));
  fake.answer("list", "physical", "/dev/disk0 (internal, physical):\n");
}

// Run by the test below in a process of its own, in that test's HOME: the application starts
// the task the variables name and waits, its micromamba hanging, until it is killed.
TEST(InterruptedTasks, DISABLED_StartsATaskAndWaitsToBeKilled) {
  // Unset when someone runs the disabled tests by hand; the test then skips instead of starting a
  // task that waits for a kill.
  const char* home = std::getenv("TESSELLAR_PARENT_HOME");
  if (home == nullptr) GTEST_SKIP() << "started by InterruptedTasks.AKilledCreationOrImportLeavesTheNameFree";
  // The home is adopted before the application starts, so the task works in the parent's data
  // root.
  testing::adopt_home(home);
  testing::FakeDiskutil fake;
  script_boot_disk(fake);
  testing::RunningApp app;
  app.wait_until_shown();
  const auto started =
      app.shell().invoke_and_wait(std::getenv("TESSELLAR_CHILD_COMMAND"), std::getenv("TESSELLAR_CHILD_ARGS"));
  ASSERT_TRUE(started.ok) << started.payload_json;
  // Far longer than the parent's 60-second wait, so the application is still running when the kill
  // comes.
  std::this_thread::sleep_for(10min);
}

// Starts this test binary again, limited to the disabled test, and returns its process id, or -1
// when the spawn fails.
pid_t start_child(const std::string& command, const Json& payload) {
  // The strings stay owned by this vector while envp holds bare pointers into them, so nothing may
  // be added once envp is being filled.
  std::vector<std::string> variables{"TESSELLAR_PARENT_HOME=" + testing::test_home().string(),
                                     "TESSELLAR_CHILD_COMMAND=" + command,
                                     "TESSELLAR_CHILD_ARGS=" + Json{{"payload", payload}}.dump()};
  // Without the sharding variables, so the child runs its one test whichever share this process runs.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Other variables are passed on, among them the STANDIN_ settings that the parent has set by
    // then.
    if (!std::string_view(*entry).starts_with("GTEST_")) variables.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  // posix_spawn finds the end of the list by this null pointer.
  envp.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = std::string("--gtest_filter=") + kChildTest;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

// Polls every 20 ms and gives up with false after about 60 seconds, so a child that never gets
// started cannot hang the suite.
bool wait_for(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(InterruptedTasks, AKilledCreationOrImportLeavesTheNameFree) {
  const fs::path data = toolchain::tessellar_data_dir();
  ::setenv("STANDIN_CONDA_ENVS", "1", 1);
  ::setenv("STANDIN_MANIFEST_COPY", (testing::make_temp_dir("given") / "manifests").c_str(), 1);
  testing::install_standin_toolchain(data);
  const fs::path manifest = testing::make_temp_dir("chosen") / "geo.yml";
  // The manifest names the environment "geo", as the create payload does, so both cases can watch
  // the same folder.
  testing::write_file(manifest,
                      "# generated-by: Tessellar export-format=2\nname: geo\nchannels:\n  - conda-forge\n"
                      "dependencies:\n  - python=3.11\n");
  struct Case {
    const char* command;
    Json payload;
  };
  const Case cases[] = {
      {"create_conda_environment_cmd", {{"volumeName", "Macintosh HD"}, {"envName", "geo"}, {"pythonVersion", "3.11"}}},
      {"import_conda_environment_cmd", {{"volumeName", "Macintosh HD"}, {"filePath", manifest.string()}}},
  };
  const fs::path prefix = data / "envs" / "geo";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ::setenv("STANDIN_ENV_SLEEP", "create:600000", 1);
    // The child copies the environment as it is now, so the sleep setting has to be in place
    // before this call.
    const pid_t child = start_child(c.command, c.payload);
    ASSERT_GT(child, 0);
    // The pkgs folder shows that work on the prefix has begun. The result is only stored here and
    // asserted after the kills, because a failed assertion at this point would leave the child and
    // its micromamba running.
    const bool made = wait_for(prefix / "pkgs");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // micromamba ran in a process group of its own and outlived the application.
    for (const auto pid : find_pids_for_executables({toolchain::micromamba_bin(data).string()})) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ASSERT_TRUE(made);
    // Without conda-meta the folder is not a complete environment, which proves that the kill came
    // in time.
    ASSERT_FALSE(fs::exists(prefix / "conda-meta"));
    ::unsetenv("STANDIN_ENV_SLEEP");

    testing::FakeDiskutil fake;
    script_boot_disk(fake);
    // Plays the restarted application, in this process but on the data that the killed one left
    // behind.
    testing::RunningApp app;
    app.wait_until_shown();
    // Checked before any command is sent, so the folder must have been cleared by the start
    // itself.
    EXPECT_FALSE(fs::exists(prefix)) << "left after the restart";
    std::error_code ec;
    // A missing .import folder sets ec, and that counts as nothing left as well.
    EXPECT_TRUE(fs::is_empty(data / ".import", ec) || ec) << "an import manifest was left";
    const auto scanned = app.shell().invoke_and_wait("scan_conda_environments_cmd", "{}");
    EXPECT_EQ(scanned.payload_json.find("\"geo\""), std::string::npos) << scanned.payload_json;
    // The same command with the same name, now without the sleep, so it can run to its end.
    const auto again = app.shell().invoke_and_wait(c.command, Json{{"payload", c.payload}}.dump());
    ASSERT_TRUE(again.ok) << again.payload_json;
    const auto finished = app.wait_for_events("conda-create-finished");
    // Both commands report their end through this one event, and it must come exactly once.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_NE(finished[0].payload_json.find(R"("status":"finished")"), std::string::npos) << finished[0].payload_json;
    app.stop();
    // The next case uses the same name and has to begin without the folder.
    fs::remove_all(prefix);
  }
}

}  // namespace
}  // namespace tessellar::conda
