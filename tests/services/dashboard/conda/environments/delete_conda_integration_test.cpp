/*
 * Deletes private environments on real folders and checks the events, their order and what is left
 * on disk. The deletion checks its target, waits for the write lock, checks again, moves the
 * environment into a staging folder and removes it there. run_task does all this on the calling
 * thread, so a test can look at the disk as soon as it returns. Remains of a failed removal stay
 * staged until a later deletion sweeps them. A second fixture puts the environments on another
 * file system, where staging happens beside them.
 */
#include "services/dashboard/conda/environments/delete_conda.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"
#include "support/timings.hpp"
#include "support_lib/files.hpp"
#include "support_lib/locked_folder.hpp"
#include "support_lib/other_file_system.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/private_mount.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The caller hands the id to the deletion, so a run for another environment through run_task is
// reported under this id too.
constexpr const char* kTaskId = "delete-conda-env-geo";

class Deletion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The waits for processes and the first retry delay are cut to milliseconds; the test with
    // five retries would otherwise spend real time waiting.
    support::Timings quick;
    quick.env_process_term_wait = 5ms;
    quick.env_process_kill_settle = 1ms;
    quick.purge_retry_first_delay = 1ms;
    support::override_timings(quick);
    // The expected messages contain this path as text, so links in it are resolved first.
    geo_ = fs::canonical(testing::make_private_env(data_, "geo"));
  }

  // The deletion task's body on this thread, recording its events.
  void run_task(const std::string& name, const fs::path& python, const executor::EventEmitter& also = {}) {
    auto record = recorder_.emitter();
    start_delete_sandbox_environment(
        [&](std::string_view event, const support::Json& payload) {
          // The event is recorded before the hook sees it. The hook runs inside the event call, so
          // what it changes on disk is there before the deletion goes on.
          record(event, payload);
          if (also) also(event, payload);
        },
        kTaskId, name, python.string());
  }

  std::vector<std::string> stream_lines() const {
    std::vector<std::string> lines;
    for (const auto& event : recorder_.named(executor::kStreamLogEvent)) {
      const std::string text = event.payload.at("text");
      // Lines with a percentage are left out, so that tests can count the remaining ones and
      // address them by index.
      if (text.find("% — ") == std::string::npos) lines.push_back(text);
    }
    return lines;
  }

  std::vector<std::string> progress_messages() const {
    std::vector<std::string> messages;
    for (const auto& event : recorder_.named(executor::kProgressEvent)) messages.push_back(event.payload.at("message"));
    return messages;
  }

  // The last two events: the lifecycle end and the finishing event.
  std::pair<std::string, std::string> ending() const {
    const auto events = recorder_.events();
    // size() is unsigned, so subtracting 2 from a smaller size would wrap to a huge index. Empty
    // strings make the comparison fail instead.
    if (events.size() < 2) return {};
    return {events[events.size() - 2].payload.dump(), events.back().payload.dump()};
  }

  // Where environments are staged while they share a file system with the data root's tmp folder.
  fs::path staging() const { return data_ / "tmp" / "purge"; }

  const fs::path data_ = toolchain::tessellar_data_dir();
  fs::path geo_;
  testing::EventRecorder recorder_;
};

TEST_F(Deletion, ASuccessfulDeletionReportsEveryStageInOrder) {
  // Markers that name the environment are planted so that the test can see a successful deletion
  // clear them.
  testing::write_file(data_ / ".active_env", "geo\n");
  testing::write_file(data_ / ".active_env.json", "{}");
  run_task("geo", geo_ / "bin" / "python");

  EXPECT_FALSE(fs::exists(geo_));
  // Being gone from its old place only shows that the environment was moved; the empty staging
  // folder shows that it was removed.
  EXPECT_TRUE(testing::folder_entries(staging()).empty());
  EXPECT_FALSE(fs::exists(data_ / ".active_env"));
  EXPECT_FALSE(fs::exists(data_ / ".active_env.json"));

  const auto events = recorder_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload.dump(),
            R"({"task_id":"delete-conda-env-geo","status":"started","exit_code":null,"message":"删除环境 geo"})");
  std::vector<std::pair<std::string, double>> stages;
  for (const auto& event : recorder_.named(executor::kProgressEvent)) {
    const std::string message = event.payload.at("message");
    // Messages about files being cleaned are skipped, and the fixed stages remain for comparison
    // with a complete list.
    if (!message.starts_with("正在清理文件")) stages.emplace_back(message, event.payload.at("progress"));
  }
  // "deleteDone" is sent twice at 1.0 and both are expected. The values never go down from one
  // stage to the next.
  const std::vector<std::pair<std::string, double>> expected = {
      {"verifyingDeleteTarget", 0.03}, {"resolveEnvPath", 0.044}, {"waitLock", 0.10},     {"lockAcquired", 0.14},
      {"recheckPath", 0.144},          {"checkDirType", 0.18},    {"killPython", 0.22},   {"cleaningProcesses", 0.224},
      {"prepareStaging", 0.32},        {"movingEnvDir", 0.38},    {"purgingFiles", 0.42}, {"verifyDelete", 0.9},
      {"cleanupDone", 0.99},           {"deleteDone", 1.0},       {"deleteDone", 1.0},
  };
  // The sizes must match before the loop uses one index for both lists.
  ASSERT_EQ(stages.size(), expected.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    EXPECT_EQ(stages[i].first, expected[i].first);
    // The progress values are doubles, so they are compared with a tolerance and not for exact
    // equality.
    EXPECT_NEAR(stages[i].second, expected[i].second, 1e-9) << stages[i].first;
  }
  const auto lines = stream_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "开始删除私有 Conda 环境");
  EXPECT_EQ(lines[1], "目标 prefix: " + geo_.string());
  EXPECT_EQ(lines[2], "扫描并终止占用该环境的 Python 进程");
  // The staged name ends in an id that differs from run to run, so just the fixed beginning is
  // compared.
  EXPECT_TRUE(lines[3].starts_with("已移入暂存区: " + geo_.string() + " -> " + (staging() / "dead_sandbox_").string()))
      << lines[3];
  // The 9 comes from what make_private_env puts into an environment; changing that helper changes
  // this number.
  EXPECT_EQ(lines[4], "首轮清理完成，共处理 9 项");
  EXPECT_EQ(lines[5], "私有环境已删除: geo");
  const auto [lifecycle, finished] = ending();
  EXPECT_EQ(lifecycle, R"({"task_id":"delete-conda-env-geo","status":"finished","exit_code":0,"message":null})");
  EXPECT_EQ(finished, R"({"taskId":"delete-conda-env-geo","status":"finished","result":{"envName":"geo","prefix":")" +
                          geo_.string() + R"("},"message":null})");
}

TEST_F(Deletion, MarkersOfAnotherEnvironmentStay) {
  testing::write_file(data_ / ".active_env", "other\n");
  run_task("geo", geo_ / "bin" / "python");
  EXPECT_FALSE(fs::exists(geo_));
  EXPECT_EQ(testing::read_file(data_ / ".active_env"), "other\n");
}

TEST_F(Deletion, ALinkPointingOutsideIsRemovedAsALink) {
  const fs::path outside = testing::make_temp_dir("outside");
  testing::write_file(outside / "keep", "x");
  // One link leads to a folder and one to a file. Both have to be unlinked and not followed, or
  // the removal would reach the file outside.
  fs::create_directory_symlink(outside, geo_ / "lib" / "escape");
  fs::create_symlink(outside / "keep", geo_ / "bin" / "keep-link");
  run_task("geo", geo_ / "bin" / "python");
  EXPECT_FALSE(fs::exists(geo_));
  EXPECT_EQ(testing::read_file(outside / "keep"), "x");
}

TEST_F(Deletion, AFailedFirstPassLeavesTheRemainsStagedForTheNextDeletion) {
  testing::write_file(data_ / ".active_env", "geo\n");
  fs::create_directories(geo_ / "lib" / "locked");
  testing::write_file(geo_ / "lib" / "locked" / "f", "x");
  // The purge cannot remove what is inside this folder, so it fails after the environment has
  // already been moved.
  testing::LockedFolder locked(geo_ / "lib" / "locked");
  // Without a lock that holds, the deletion would succeed and the checks below would have nothing
  // to look at.
  if (!locked.locked()) GTEST_SKIP() << "no folder can be locked here";
  run_task("geo", geo_ / "bin" / "python");

  // The environment is gone from its place although the task fails, because the move into staging
  // came first.
  EXPECT_FALSE(fs::exists(geo_));
  const auto staged = testing::folder_entries(staging());
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_TRUE(staged[0].starts_with("dead_sandbox_"));
  // The message names the file at its staged path, not where the user knew it, followed by the
  // system's reason.
  const std::string failure = "网络连接或文件读写未能完成。详情: 删除文件失败 " +
                              (staging() / staged[0] / "lib" / "locked" / "f").string() + ": " + locked.denial();
  const auto [lifecycle, finished] = ending();
  EXPECT_EQ(lifecycle,
            R"({"task_id":"delete-conda-env-geo","status":"failed","exit_code":null,"message":")" + failure + R"("})");
  EXPECT_EQ(finished,
            R"({"taskId":"delete-conda-env-geo","status":"failed","result":null,"message":")" + failure + R"("})");
  // The failed deletion leaves the marker as it was, even though the environment has left its
  // folder.
  EXPECT_EQ(testing::read_file(data_ / ".active_env"), "geo\n");

  // The next deletion on this data root removes the remains before its own.
  locked.moved_to(staging() / staged[0] / "lib" / "locked");
  locked.unlock();
  const fs::path other = testing::make_private_env(data_, "other");
  run_task("other", other / "bin" / "python");
  EXPECT_FALSE(fs::exists(other));
  // Empty staging means that this run removed the old remains as well as its own environment.
  EXPECT_TRUE(testing::folder_entries(staging()).empty());
}

// A folder of the user's bound into the environment, or a file system of its own mounted there:
// the deletion stops before it moves or removes anything, and names the mount.
TEST_F(Deletion, AFileSystemMountedInsideStopsItBeforeAnythingIsTouched) {
  const fs::path documents = testing::make_temp_dir("documents");
  testing::write_file(documents / "notes.txt", "mine");
  const fs::path shared = geo_ / "lib" / "shared";
  fs::create_directories(shared);
  // A bind mount can have the same device number as the folder around it, while a tmpfs has its
  // own. Trying both shows that the check does not rest on device numbers alone.
  for (const bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "bind mount" : "tmpfs");
    auto mount = bound ? testing::PrivateMount::bind(documents, shared) : testing::PrivateMount::tmpfs(shared);
    if (!mount.available()) GTEST_SKIP() << "this thread may not mount";
    // A new tmpfs is empty, so its file is written after mounting. With the bind mount the file
    // shows through from documents.
    if (!bound) testing::write_file(shared / "notes.txt", "mine");
    run_task("geo", geo_ / "bin" / "python");

    const std::string failure =
        "Conda 环境状态异常。详情: 环境目录内挂载着其他文件系统，已中止删除，未改动任何文件: " + shared.string();
    EXPECT_EQ(ending().second,
              R"({"taskId":"delete-conda-env-geo","status":"failed","result":null,"message":")" + failure + R"("})");
    EXPECT_EQ(testing::read_file(shared / "notes.txt"), "mine");
    EXPECT_TRUE(fs::exists(geo_ / "bin" / "python"));
    // Not even the staging folder was made, so the check for mounts comes before staging is
    // prepared.
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// The user moved the data root's envs to another disk than tmp and left a link in its place.
class DeletionOnAnotherDisk : public Deletion {
 protected:
  void SetUp() override {
    // The base set-up goes first because it shortens the timings. The environment it makes is
    // thrown away below, together with envs.
    Deletion::SetUp();
    // Built here and not as a plain member, because the test has to be skipped when there is no
    // second file system.
    other_.emplace(data_);
    if (!other_->available()) GTEST_SKIP() << "no second file system: /dev/shm is missing or on the test folder's own";
    // A link cannot be created where a folder already stands.
    fs::remove_all(data_ / "envs");
    fs::create_directory_symlink(other_->path(), data_ / "envs");
    // This path is not resolved and still runs through the link, since the deletion reports it in
    // that form.
    linked_geo_ = testing::make_private_env(data_, "geo");
  }

  // A rename cannot cross file systems, so the staging folder has to be on the disk of the
  // environments. It lies inside envs, behind the link.
  fs::path beside() const { return data_ / "envs" / ".purge"; }

  std::optional<testing::OtherFileSystemFolder> other_;
  fs::path linked_geo_;
};

TEST_F(DeletionOnAnotherDisk, TheEnvironmentIsStagedBesideItOnItsOwnDisk) {
  testing::write_file(data_ / "keep", "x");
  // This link leads from the second disk back into the data root; the file it points to must
  // survive.
  fs::create_symlink(data_ / "keep", linked_geo_ / "lib" / "escape");
  // Remains of an earlier deletion, which this run has to sweep along with its own environment.
  testing::write_file(beside() / "dead_sandbox_1_2" / "f", "earlier");
  run_task("geo", linked_geo_ / "bin" / "python");

  const std::string result = R"({"envName":"geo","prefix":")" + linked_geo_.string() + R"("})";
  EXPECT_EQ(ending().second,
            R"({"taskId":"delete-conda-env-geo","status":"finished","result":)" + result + R"(,"message":null})");
  // Nothing at all is left on the second disk: the environment, the old remains and the .purge
  // folder itself are gone.
  EXPECT_TRUE(testing::folder_entries(other_->path()).empty());
  EXPECT_TRUE(testing::folder_entries(staging()).empty());
  EXPECT_EQ(testing::read_file(data_ / "keep"), "x");
  // Deleting an environment must not replace or remove the link that the user set up for envs.
  EXPECT_TRUE(fs::is_symlink(data_ / "envs"));
  const auto lines = stream_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(
      lines[3].starts_with("已移入暂存区: " + linked_geo_.string() + " -> " + (beside() / "dead_sandbox_").string()))
      << lines[3];
}

TEST_F(DeletionOnAnotherDisk, RemainsStayOutOfTheEnvironmentListUntilTheNextDeletion) {
  fs::create_directories(linked_geo_ / "lib" / "locked");
  testing::write_file(linked_geo_ / "lib" / "locked" / "f", "x");
  testing::LockedFolder locked(linked_geo_ / "lib" / "locked");
  if (!locked.locked()) GTEST_SKIP() << "no folder can be locked on the second file system";
  run_task("geo", linked_geo_ / "bin" / "python");

  EXPECT_EQ(support::Json::parse(ending().second).at("status"), "failed") << ending().second;
  // The scan lists the folders of envs that hold conda-meta: the remains are one level further down.
  EXPECT_EQ(testing::folder_entries(data_ / "envs"), std::vector<std::string>{".purge"});
  EXPECT_FALSE(fs::exists(beside() / "conda-meta"));
  const auto staged = testing::folder_entries(beside());
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_TRUE(staged[0].starts_with("dead_sandbox_"));

  // As on a single disk, the helper has to learn where the rename took the folder before it
  // unlocks it.
  locked.moved_to(beside() / staged[0] / "lib" / "locked");
  locked.unlock();
  const fs::path other = testing::make_private_env(data_, "other");
  run_task("other", other / "bin" / "python");
  // Once the remains can be removed, the next deletion takes them away and drops the .purge folder
  // too.
  EXPECT_TRUE(testing::folder_entries(other_->path()).empty());
}

TEST_F(Deletion, ATreeThatKeepsReappearingFailsAfterFiveRetries) {
  // Starts from the timings set in SetUp, so the short delays stay. An interval of 0 keeps
  // progress events from being held back, which gives the hook below more chances to act.
  support::Timings every_step = support::timings();
  every_step.delete_progress_interval = 0ms;
  support::override_timings(every_step);
  // Something recreates the staged folder whenever it is gone.
  fs::path staged;
  run_task("geo", geo_ / "bin" / "python", [&](std::string_view event, const support::Json& payload) {
    if (event == executor::kStreamLogEvent) {
      const std::string text = payload.at("text");
      // The staged path is known only from the log line "source -> target". Adding 4 skips the
      // separator " -> ", and the check of the line's beginning keeps other lines from being cut
      // up.
      if (const auto arrow = text.find(" -> "); text.starts_with("已移入暂存区: ")) staged = text.substr(arrow + 4);
    } else if (event == executor::kProgressEvent && !staged.empty() && !fs::exists(staged)) {
      // Runs only once the staged path is known and the folder is gone, so it does not disturb the
      // steps before the move or a removal still under way.
      fs::create_directory(staged);
    }
  });

  std::vector<std::string> retries;
  for (const auto& message : progress_messages()) {
    if (message.starts_with("deleteRetry")) retries.push_back(message);
  }
  // The message holds the number of the retry and the limit, from 1 of 5 to 5 of 5; after the
  // fifth the deletion gives up.
  EXPECT_EQ(retries, (std::vector<std::string>{"deleteRetry|1|5", "deleteRetry|2|5", "deleteRetry|3|5",
                                               "deleteRetry|4|5", "deleteRetry|5|5"}));
  const std::string failure = "Conda 环境状态异常。详情: 环境未能彻底删除，残留暂存目录: " + staged.string();
  EXPECT_EQ(ending().second,
            R"({"taskId":"delete-conda-env-geo","status":"failed","result":null,"message":")" + failure + R"("})");
  EXPECT_EQ(stream_lines().back(), "残留暂存目录未能抹除: " + staged.string());
}

TEST_F(Deletion, ItWaitsForTheWriteLockAndChecksAgainUnderIt) {
  auto& lock = toolchain::mamba_write_lock();
  lock.lock();
  // The deletion needs a thread of its own here, because it blocks on the lock that this thread
  // holds.
  auto deleting = std::async(std::launch::async, [&] { run_task("geo", geo_ / "bin" / "python"); });
  // Seeing "waitLock" proves that the first check has passed, so removing the folder now can be
  // noticed only by the second one.
  ASSERT_TRUE(recorder_.wait_for([](const testing::RecordedEvent& e) {
    return e.name == executor::kProgressEvent && e.payload.at("message") == "waitLock";
  }));
  EXPECT_TRUE(fs::exists(geo_));
  // The environment goes away while the task waits; the check under the lock sees it.
  fs::remove_all(geo_);
  lock.unlock();
  // Waits for the task to end, so that the last two recorded events are final.
  deleting.get();
  EXPECT_EQ(ending().second, R"({"taskId":"delete-conda-env-geo","status":"failed","result":null,)"
                             R"("message":"Conda 环境状态异常。详情: 私有环境不存在: geo"})");
}

TEST_F(Deletion, UniqueIdsNameThisProcessAndTheMoment) {
  const std::string first = unique_purge_id();
  EXPECT_TRUE(first.starts_with(std::to_string(getpid()) + "_")) << first;
  // Two calls in a row must differ, because the id becomes part of a staging folder's name.
  EXPECT_NE(first, unique_purge_id());
  EXPECT_TRUE(path_still_exists(geo_));
  // A link whose target is missing still counts as existing, since the link itself is there to be
  // removed. The check for a free name in a creation works the other way and follows the link.
  fs::create_symlink(data_ / "missing", data_ / "dangling");
  EXPECT_TRUE(path_still_exists(data_ / "dangling"));
  EXPECT_FALSE(path_still_exists(data_ / "missing"));
}

}  // namespace
}  // namespace tessellar::conda
