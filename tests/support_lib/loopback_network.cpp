/*
 * Checks whether the process sees loopback alone, and lets a gtest test run itself again in a
 * namespace where that can hold. The second run starts this same executable under unshare,
 * filtered to the current test, and its verdict is read from the printed output together with the
 * exit status.
 */
#include "support_lib/loopback_network.hpp"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_run.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::testing {
namespace {

// The interfaces of this process's network namespace (sysfs shows the mounter's, not ours).
std::vector<std::string> interface_names() {
  std::ifstream table("/proc/self/net/dev");
  std::vector<std::string> names;
  std::string line;
  // The first two lines of the table are column headings.
  for (int header = 0; header < 2 && std::getline(table, line); ++header) {
  }
  while (std::getline(table, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Names may be padded on the left: "    lo: 123" has start 4 and colon 6, which gives "lo".
    const auto start = line.find_first_not_of(' ');
    names.push_back(line.substr(start, colon - start));
  }
  return names;
}

bool bring_loopback_up() {
  const support::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return false;
  ifreq request{};
  // The request is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(probe.get(), SIOCGIFFLAGS, &request) != 0) return false;
  if ((request.ifr_flags & IFF_UP) != 0) return true;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(probe.get(), SIOCSIFFLAGS, &request) == 0;
}

}  // namespace

bool loopback_only_network() {
  const auto names = interface_names();
  // The comparison comes first, so loopback is left untouched when another interface exists.
  return names == std::vector<std::string>{"lo"} && bring_loopback_up();
}

IsolatedRun rerun_current_test_without_network() {
  // Needs a running test: outside of one this pointer is null.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  support::SpawnOptions command;
  command.program = "unshare";
  command.search_path = true;
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  command.args = {"-n", std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name};
  // Under a sharded run the one test could fall to another shard and run nowhere.
  command.removed_envs = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"};
  const auto run = support::run_captured(std::move(command), std::chrono::milliseconds(std::chrono::minutes(2)));
  if (!run) return {false, false, run.error().detail};
  const std::string output = run->standard_output + run->standard_error;
  // A namespace that could not be made never started the program.
  if (output.find("[==========]") == std::string::npos) return {false, false, output};
  // By default gtest exits with 0 even when the filter matches nothing, so the test's own RUN line
  // must be there too. The newline keeps "A.B" from matching "A.Bc".
  const bool ran_the_test = output.find("[ RUN      ] " + name + "\n") != std::string::npos;
  return {true, ran_the_test && run->exit_status == 0, output};
}

}  // namespace tessellar::testing
