/*
 * Tests how a launch finds an instance that is already running through a Unix socket file, hands
 * over its arguments, folder and startup id, and becomes the instance itself when nobody is there.
 * The fixture's listener is served by the test thread's GLib main context, so a launch that needs
 * an answer runs on another thread or in a forked process while the test turns that context. What
 * arrives collects in the fixture, next to the captured log lines, which sit behind a mutex. Tests
 * that give folders to another user or fork a child that becomes one need the rights to do so, in
 * practice root's.
 */
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include <gtest/gtest.h>

#include "logs/logger.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/platform/legacy_folder_move.hpp"
#include "support/timings.hpp"
#include "support/unique_fd.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::UniqueFd;

// The second argument contains a space, so a hand-over that split or joined arguments on blanks
// would not compare equal on arrival.
const Handover kLaunch{{"/usr/bin/tessellar-studio", "/home/u/lab template.vqt"}, "/home/u", "launcher-7_TIME4242"};

// Only the folder exists afterwards; the socket file itself is left for a listener to bind, so a
// launch at a fresh address finds no instance.
InstanceAddress socket_file(const char* prefix) {
  return {(tessellar::testing::make_temp_dir(prefix) / "app.instance").string()};
}

// The name may have at most 107 bytes: sun_path holds 108 on Linux, the copy includes the
// terminating NUL, and the length is not checked here.
sockaddr_un file_address(const InstanceAddress& address) {
  sockaddr_un native{};
  native.sun_family = AF_UNIX;
  std::memcpy(native.sun_path, address.name.c_str(), address.name.size() + 1);
  return native;
}

// Success only means that the connection is queued in the listener's backlog, not that the
// instance has accepted it. A failed connect answers an empty descriptor, which callers detect
// with valid().
UniqueFd connect_to(const InstanceAddress& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto native = file_address(address);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0) return {};
  return fd;
}

// A socket bound at `address` that listens but never accepts, as an instance that hangs.
UniqueFd listen_without_accepting(const InstanceAddress& address, int backlog) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto native = file_address(address);
  // Binding creates the socket file, and closing the descriptor later does not remove it. The test
  // of a dead instance relies on that to get its stale file.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0) return {};
  if (::listen(fd.get(), backlog) != 0) return {};
  return fd;
}

// Whether the running instance closed this peer's connection.
bool dropped(int fd) {
  char byte;
  // Looks without blocking. Zero bytes is an orderly close and EAGAIN an open connection with
  // nothing to read; other errors count as dropped too, such as ECONNRESET when the instance
  // closed with unread data in its queue.
  const auto n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN);
}

// The listener runs on this thread's main context, as it does on the UI thread; second launches
// run on threads of their own, since they block until they are answered.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink holds `this` and may run on another thread than the test's, hence the lock;
    // TearDown has to uninstall it before the string and the mutex are destroyed.
    logs::install_logger({logs::Sink{[this](logs::Level, std::string_view line) {
                                       std::lock_guard lock(log_mutex_);
                                       log_.append(line).push_back('\n');
                                     },
                                     {}}});
  }
  // The empty override replaces the shortened limits that some tests set, so that they do not
  // carry over into the next test.
  void TearDown() override {
    logs::uninstall_logger();
    support::override_timings({});
  }

  // Turns the main context until `done` holds; false when `limit` passed first.
  static bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    // Wakes the loop now and then to look at `done`, which other threads may have changed.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Looked at before the first turn, so a condition that already holds returns without
    // dispatching anything.
    bool met = done();
    while (!met && Clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
      met = done();
    }
    // The timer's callback asks to go on forever, so without this removal every call would leave
    // one more 10 ms timer on the main context.
    g_source_remove(tick);
    return met;
  }

  // A second launch, run while the loop turns; answers its outcome.
  static std::optional<HandoverOutcome> launch(const InstanceAddress& address, const Handover& handover = kLaunch) {
    // Capturing by reference is sound because the future of std::async waits in its destructor:
    // even when the loop gives up and nullopt is returned, this function does not leave before the
    // thread has ended.
    auto outcome = std::async(std::launch::async, [&] { return hand_over_to_running_instance(address, handover); });
    if (!run_loop_until([&] { return outcome.wait_for(0s) == std::future_status::ready; })) return std::nullopt;
    return outcome.get();
  }

  // The callback runs while the test thread turns the main context, so received_ needs no lock.
  // Hand-overs arrive only as long as the caller keeps the returned listener.
  std::unique_ptr<SingleInstanceListener> listen(const InstanceAddress& address) {
    std::string error_text;
    auto listener = SingleInstanceListener::start(
        address, [this](Handover handover) { received_.push_back(std::move(handover)); }, error_text);
    EXPECT_TRUE(listener) << error_text;
    return listener;
  }

  // Flushes before taking the lock: the sink takes the same mutex, so a flush that waits for
  // pending lines while holding it could not finish.
  std::string log() {
    logs::flush();
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  std::vector<Handover> received_;

 private:
  std::mutex log_mutex_;
  std::string log_;
};

// Serves as user id and as group id alike.
constexpr uid_t kNobody = 65534;

// No value removes the variable, while an empty string leaves it set but empty; the address test
// covers both. The change outlasts the test, so a test that depends on the variable sets it
// itself.
void set_runtime_dir(const std::optional<std::string>& dir) {
  if (dir) {
    ::setenv("XDG_RUNTIME_DIR", dir->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// A folder whose path is `length` bytes long.
std::filesystem::path folder_of_length(std::size_t length) {
  auto dir = tessellar::testing::make_temp_dir("long");
  // The 1 is the slash between the two parts: for 120 bytes and a temporary folder of 30, 89
  // letters are added, and 30 + 1 + 89 = 120. `length` must exceed the temporary path by at least
  // 2, since the subtraction is unsigned.
  const std::size_t missing = length - dir.string().size() - 1;
  dir /= std::string(missing, 'l');
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs `work` as the user nobody in a child process that lives until the test ends it; answers
// its id once `work` is done (or failed, when the child ends first).
pid_t as_nobody(const std::function<bool()>& work) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because a process that has given up root's user id may no longer
    // change its group.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || !work()) ::_exit(1);
    (void)::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  pollfd readable{ready[0], POLLIN, 0};
  char byte = 0;
  // The parent has closed its own write end by now, so a child that exits early shows up as end of
  // file: poll returns 1, but read returns 0 and `done` stays false. A child that hangs is given
  // up after ten seconds.
  const bool done = ::poll(&readable, 1, 10'000) == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!done) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

// A child from as_nobody sits in pause() and does not leave by itself. Pass only an id above zero,
// since kill reads -1 as every process it may signal; waiting afterwards keeps no zombie behind.
void end_child(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Candidates are expected in a fixed order: the runtime folder, then the user's own folders as
// listed, and last a folder named after the user id below the short root. One that is relative,
// too long, writable by others or owned by someone else is passed over.
TEST_F(SingleInstance, AddressIsASocketFileInAFolderOnlyThisUserWrites) {
  const std::string suffix = "/com.geo.tessellar.instance";
  const auto fallback = tessellar::testing::make_temp_dir("fallback");
  const auto cache = tessellar::testing::make_temp_dir("cache") / "com.geo.tessellar";
  const auto short_root = tessellar::testing::make_temp_dir("short");
  const auto own = short_root.string() + "/tessellar-" + std::to_string(::getuid());
  const auto runtime = tessellar::testing::make_temp_dir("runtime");
  const auto shared = tessellar::testing::make_temp_dir("shared");
  // Mode 1777, as /tmp has: the sticky bit stops others from deleting files, but not from creating
  // the socket's name first.
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const auto others = tessellar::testing::make_temp_dir("others");
  ASSERT_EQ(::chown(others.c_str(), kNobody, kNobody), 0);
  // 107 bytes fill a socket address with its terminating NUL.
  const auto fits = folder_of_length(107 - suffix.size()).string();
  // The suffix has 27 bytes, so the folder above has 80 and this one 81. 80 + 27 = 107 leaves room
  // for the NUL in the 108 bytes of sun_path; 81 + 27 = 108 does not.
  const auto too_long = folder_of_length(108 - suffix.size());
  struct Case {
    const char* name;
    std::optional<std::string> runtime_dir;
    std::vector<std::filesystem::path> own_folders;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"runtime folder", runtime.string(), {fallback}, runtime.string() + suffix},
      {"no runtime folder", std::nullopt, {fallback}, fallback.string() + suffix},
      {"empty runtime folder", "", {fallback}, fallback.string() + suffix},
      {"relative runtime folder", "run/user", {fallback}, fallback.string() + suffix},
      {"path of 107 bytes", fits, {fallback}, fits + suffix},
      {"path of 108 bytes", too_long.string(), {fallback}, fallback.string() + suffix},
      {"runtime folder everyone writes", shared.string(), {fallback}, fallback.string() + suffix},
      {"runtime folder of another user", others.string(), {fallback}, fallback.string() + suffix},
      {"the first own folder that fits, made when missing",
       others.string(),
       {too_long, shared, cache},
       cache.string() + suffix},
      {"none of the user's folders fits", too_long.string(), {too_long, others, "relative"}, own + suffix},
  };
  for (const auto& c : cases) {
    set_runtime_dir(c.runtime_dir);
    const auto address = single_instance_address("com.geo.tessellar", c.own_folders, short_root);
    ASSERT_TRUE(address) << c.name << ": " << address.error();
    EXPECT_EQ(address->name, c.expected) << c.name;
  }
  // These two did not exist before the loop, so their mode shows how the address function creates
  // folders: open to the owner alone.
  for (const auto& made : {std::filesystem::path(own), cache}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U) << made;
  }
  // The relative candidates must be passed over without being created below the working directory.
  EXPECT_FALSE(std::filesystem::exists("run"));
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST_F(SingleInstance, SharedFolderTakenByAnotherUserIsNoAddressOnlyWhenNoneOfTheUsersOwnFits) {
  const auto short_root = tessellar::testing::make_temp_dir("short");
  const auto own = short_root / ("tessellar-" + std::to_string(::getuid()));
  ASSERT_TRUE(std::filesystem::create_directory(own));
  // Stands for another user who created the fallback folder first, under the very name this user
  // would pick.
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  const auto too_long = folder_of_length(120);
  set_runtime_dir(too_long.string());
  const auto state = tessellar::testing::make_temp_dir("state");

  // The state folder fits and comes before the shared fallback, so the taken folder does not
  // matter here. The second call offers only the too long one and has to end at the taken folder.
  const auto address = single_instance_address("com.geo.tessellar", {too_long, state}, short_root);
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(address->name, (state / "com.geo.tessellar.instance").string());

  const auto none = single_instance_address("com.geo.tessellar", {too_long}, short_root);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), own.string() + " is not a folder of this user's alone");
}

TEST_F(SingleInstance, NameBoundFirstByAnotherUserInASharedFolderDoesNotBlockTheStart) {
  // Below /tmp itself, so that the other user can reach it.
  std::string shared_name = "/tmp/tessellar-shared-XXXXXX";
  ASSERT_NE(::mkdtemp(shared_name.data()), nullptr);
  const std::filesystem::path shared = shared_name;
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  // The same file name that the address function appends, so this is exactly where the instance
  // would bind if it accepted the shared folder.
  const InstanceAddress taken{(shared / "com.geo.tessellar.instance").string()};
  UniqueFd held;
  const pid_t squatter = as_nobody([&] {
    // Runs after the fork, so only the child's copy of `held` is filled. The socket goes on
    // listening as long as the child lives, and the parent's `held` stays empty.
    held = listen_without_accepting(taken, 1);
    return held.valid();
  });
  ASSERT_GT(squatter, 0);
  set_runtime_dir(shared.string());

  const auto address = single_instance_address("com.geo.tessellar", {}, tessellar::testing::make_temp_dir("short"));
  ASSERT_TRUE(address) << address.error();
  EXPECT_NE(address->name, taken.name);
  // NoInstance before this test listens shows that the launch did not reach the other user's
  // socket, which would have left it unanswered.
  EXPECT_EQ(launch(*address), HandoverOutcome::NoInstance);
  auto listener = listen(*address);
  ASSERT_TRUE(listener);
  EXPECT_EQ(launch(*address), HandoverOutcome::Delivered);
  EXPECT_EQ(received_.size(), 1u);
  end_child(squatter);
  std::filesystem::remove_all(shared);
}

TEST_F(SingleInstance, SecondLaunchHandsItsArgumentsAndFolderOverOnceAcknowledged) {
  const auto address = socket_file("instance");
  EXPECT_EQ(launch(address), HandoverOutcome::NoInstance);

  auto listener = listen(address);
  ASSERT_TRUE(listener);
  struct stat info {};
  ASSERT_EQ(::stat(address.name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "only the user may connect";

  EXPECT_EQ(launch(address), HandoverOutcome::Delivered);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].argv, kLaunch.argv);
  EXPECT_EQ(received_[0].cwd, kLaunch.cwd);
  EXPECT_EQ(received_[0].startup_id, kLaunch.startup_id);

  // Closing has to remove the file as well, so that the next launch learns at once that there is
  // no instance.
  listener->close();
  EXPECT_FALSE(std::filesystem::exists(address.name));
  EXPECT_EQ(launch(address), HandoverOutcome::NoInstance);
}

// Without a runtime folder the address lies in the application's own folders: those of this
// version, not an earlier version's that the start moves away while the instance listens.
TEST_F(SingleInstance, ALaunchAfterTheFirstStartMovedTheEarlierVersionsFoldersStillFindsTheInstance) {
  set_runtime_dir(std::nullopt);
  const auto legacy = tessellar::testing::test_home() / "Library" / "Application Support" / "com.geo.tessellar";
  std::filesystem::create_directories(legacy / "data");
  tessellar::testing::write_file(legacy / "data" / "tessellar.db", "database pages");
  const std::vector<std::string> argv{"/usr/bin/tessellar-studio", "/home/u/lab template.vqt"};

  auto first = claim_launch("com.geo.tessellar", argv);
  // No exit status means that this process goes on as the instance. The second launch below gets
  // EXIT_SUCCESS instead, as its work ends with the hand-over.
  ASSERT_FALSE(first.exit_status);
  ASSERT_TRUE(first.listener) << first.unreachable_reason;
  first.listener->deliver_to([this](Handover handover) { received_.push_back(std::move(handover)); });
  // Only `data` may be there: a socket file placed in the earlier version's folder would be moved
  // away with it, and the second launch would look for it in vain.
  EXPECT_EQ(tessellar::testing::folder_entries(legacy), std::vector<std::string>{"data"});
  platform::move_legacy_folders(tessellar::testing::test_home());

  auto second = std::async(std::launch::async, [&] { return claim_launch("com.geo.tessellar", argv); });
  ASSERT_TRUE(run_loop_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(second.get().exit_status, EXIT_SUCCESS) << "the second launch became an instance of its own";
  ASSERT_EQ(received_.size(), 1U);
  EXPECT_EQ(received_[0].argv, argv);
}

// One of two launches started at the same moment, in a process of its own with a main context of
// its own: once the barrier opens it claims the instance, and tells on `report` what it became
// ("instance" followed by the paths handed to it, or "handed over").
[[noreturn]] void race_for_the_instance(const InstanceAddress& address, int barrier, int report, int number) {
  GMainContext* context = g_main_context_new();
  // Has to come before the claim, so that the listener is served by this context, the one the loop
  // below turns, and not by the default context inherited through fork.
  g_main_context_push_thread_default(context);
  char byte = 0;
  (void)::read(barrier, &byte, 1);
  const std::string own_path = "/home/u/launch " + std::to_string(number) + ".vqt";
  auto claim = claim_instance(address, Handover{{"/usr/bin/tessellar-studio", own_path}, "/home/u", ""});
  std::string told;
  if (claim.outcome == HandoverOutcome::Delivered) {
    told = "handed over";
  } else if (claim.outcome == HandoverOutcome::Unanswered) {
    told = "unanswered";
  } else if (!claim.listener) {
    told = "alone: " + claim.error_text;
  } else {
    std::vector<std::string> paths;
    claim.listener->deliver_to([&](Handover handover) { paths.push_back(handover.argv.back()); });
    // The winner waits up to three seconds for the other's path. If none comes it reports a bare
    // "instance", which the parent's comparison rejects.
    const auto until = Clock::now() + 3s;
    while (paths.empty() && Clock::now() < until) {
      // Does not block, since no timer in this context would wake the loop to look at the
      // deadline; the short sleep keeps it from spinning.
      g_main_context_iteration(context, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    told = "instance";
    for (const auto& path : paths) told += "|" + path;
  }
  (void)::write(report, told.data(), told.size());
  ::_exit(0);
}

TEST_F(SingleInstance, OfTwoLaunchesAtTheSameMomentOneIsTheInstanceAndTheOtherHandsItsPathsToIt) {
  // The children run no logger thread of the parent's.
  logs::uninstall_logger();
  // Which child wins, and how closely they collide, depends on scheduling, so one round would
  // prove little.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto address = socket_file("race");
    int barrier[2];
    ASSERT_EQ(::pipe2(barrier, O_CLOEXEC), 0);
    std::vector<UniqueFd> reports;
    std::vector<pid_t> launches;
    for (int number = 1; number <= 2; ++number) {
      int report[2];
      ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
      const pid_t child = ::fork();
      // The child must close its copy of the barrier's write end: the pipe ends only when the last
      // copy is closed, and the read in the race would otherwise wait forever.
      if (child == 0) {
        ::close(barrier[1]);
        ::close(report[0]);
        race_for_the_instance(address, barrier[0], report[1], number);
      }
      ::close(report[1]);
      reports.emplace_back(report[0]);
      launches.push_back(child);
    }
    ::close(barrier[0]);
    // Both read the end of the barrier's pipe at once.
    ::close(barrier[1]);
    std::vector<std::string> told;
    for (const auto& report : reports) {
      std::string text;
      char buffer[512];
      // Reads until the child exits and its write end closes, so reading the first report to its
      // end before the second loses nothing.
      for (ssize_t n; (n = ::read(report.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
      told.push_back(text);
    }
    for (const pid_t child : launches) ::waitpid(child, nullptr, 0);
    // "handed over" sorts before "instance|...", so the checks below hold whichever child won.
    std::ranges::sort(told);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "handed over") << told[1];
    EXPECT_TRUE(told[1] == "instance|/home/u/launch 1.vqt" || told[1] == "instance|/home/u/launch 2.vqt") << told[1];
  }
}

TEST_F(SingleInstance, SocketFileLeftByADeadInstanceIsTakenOverButALiveOneIsNot) {
  const auto address = socket_file("stale");
  // An instance that died left its socket file behind.
  ASSERT_TRUE(listen_without_accepting(address, 1).valid());
  ASSERT_TRUE(std::filesystem::exists(address.name));

  auto first = listen(address);
  ASSERT_TRUE(first);
  std::string error_text;
  // The socket file of a live instance looks like a dead one's; the lock file tells them apart.
  // The launch below shows that the refused start left the first listener's socket in place.
  auto second = SingleInstanceListener::start(
      address, [](Handover) {}, error_text);
  EXPECT_FALSE(second);
  EXPECT_EQ(error_text, "another instance holds " + address.name + ".lock");
  EXPECT_EQ(launch(address), HandoverOutcome::Delivered);
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(SingleInstance, MisbehavingPeersAreDroppedAndLoggedWithoutHoldingUpAHandOver) {
  auto timings = support::timings();
  // The expected log text spells this limit out as 2000 ms, so the two change together.
  timings.single_instance_read_limit = 2s;
  support::override_timings(timings);
  const std::string incomplete = "single instance: dropped a connection that sent no complete hand-over within 2000 ms";
  struct Case {
    const char* name;
    std::function<void(int fd, std::vector<std::jthread>& writers)> misbehave;
    std::string logged;
    // False for peers that may still be about to send: they stay connected until the read limit,
    // while a malformed or oversized message is refused as soon as it is recognised.
    bool dropped_at_once;
  };
  const std::vector<Case> cases{
      {"idle", [](int, auto&) {}, incomplete, false},
      {"slow", [](int fd, auto&) { (void)::send(fd, R"({"argv":)", 8, MSG_NOSIGNAL); }, incomplete, false},
      {"garbage",
       [](int fd, auto&) {
         (void)::send(fd, "\x01\xff garbage", 10, MSG_NOSIGNAL);
         ::shutdown(fd, SHUT_WR);
       },
       "single instance: dropped a malformed hand-over", true},
      {"oversized",
       [](int fd, std::vector<std::jthread>& writers) {
         // Ten megabytes from a writer of its own, which stops when the instance hangs up.
         writers.emplace_back([fd] {
           // One block is 1048576 bytes, exactly the permitted size, so the second one exceeds it.
           // Sending from the test thread would block once the socket buffer is full, as that same
           // thread has to serve the listener.
           const std::string block(1 << 20, 'x');
           for (int i = 0; i < 10; ++i) {
             // MSG_NOSIGNAL turns the instance's hang-up into an error that ends the loop; without
             // it SIGPIPE would kill the test program.
             if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
           }
         });
       },
       "single instance: dropped a hand-over larger than 1048576 bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    const auto address = socket_file(c.name);
    auto listener = listen(address);
    ASSERT_TRUE(listener);
    // Twenty of them, so that a few connections at a time cannot serve every peer.
    std::vector<UniqueFd> peers;
    // Declared after the peers, so the writers have ended before the peers' sockets close.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 20; ++i) {
      peers.push_back(connect_to(address));
      ASSERT_TRUE(peers.back().valid());
      c.misbehave(peers.back().get(), writers);
    }

    EXPECT_EQ(launch(address), HandoverOutcome::Delivered);
    ASSERT_EQ(received_.size(), 1u);
    if (!c.dropped_at_once) {
      // The first peer has waited longest, so if it is still connected, the hand-over was served
      // before any read limit had run out.
      EXPECT_FALSE(dropped(peers.front().get())) << "the hand-over waited for the peers' deadline";
    }
    EXPECT_TRUE(run_loop_until([&] {
      for (const auto& peer : peers) {
        if (!dropped(peer.get())) return false;
      }
      return true;
    }));
    const auto text = log();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
  }
}

TEST_F(SingleInstance, LaunchThatNobodyAcknowledgesIsUnansweredWithinTheAnswerLimit) {
  auto timings = support::timings();
  timings.single_instance_answer_limit = 300ms;
  support::override_timings(timings);
  struct Case {
    const char* name;
    int backlog;
    int waiting;  // connections already queued before the launch
  };
  // A backlog of 0 holds one queued connection; the launch behind it cannot even connect.
  const std::vector<Case> cases{{"instance accepts nothing", 8, 0}, {"its backlog is full", 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto address = socket_file("hung");
    const auto hung = listen_without_accepting(address, c.backlog);
    ASSERT_TRUE(hung.valid());
    std::vector<UniqueFd> queued;
    for (int i = 0; i < c.waiting; ++i) {
      // Non-blocking, because a connect to a full backlog would otherwise stall the test. With
      // backlog 0 the first connection takes the only place and the second fails at once, which is
      // ignored.
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      const auto native = file_address(address);
      (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&native), sizeof native);
      queued.push_back(std::move(fd));
    }
    const auto started = Clock::now();
    // Called directly on this thread: no listener of the test has to be served meanwhile, so the
    // loop need not turn.
    EXPECT_EQ(hand_over_to_running_instance(address, kLaunch), HandoverOutcome::Unanswered);
    const auto waited = Clock::now() - started;
    // The lower bound, a little under the 300 ms limit, shows that the launch really waited; the
    // upper one leaves room for a busy machine.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3s);
  }
}

}  // namespace
}  // namespace tessellar::shell::gtk
