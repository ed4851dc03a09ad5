#include "services/welcome/init.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"
#include "fakes/stalling_server.hpp"
#include "fakes/toolchain_downloads.hpp"
#include "services/welcome/download_stop.hpp"
#include "support/endpoints.hpp"
#include "support/quit_signal.hpp"
#include "support/timings.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/mamba_write_lock.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::welcome {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The fractions are compared exactly, without a tolerance, so the bootstrap has to report the very
// values the tests write.
struct Report {
  double progress;
  std::string message;
  bool exists;
  bool operator==(const Report&) const = default;
};

// GoogleTest finds this through the namespace of Report, so it has to stay beside the type; it
// makes a failed comparison readable.
void PrintTo(const Report& r, std::ostream* out) { *out << r.progress << " " << r.message << " " << r.exists; }

// The bootstrap on a fresh HOME against the loopback download services.
class Bootstrap : public ::testing::Test {
 public:
  // The members are public because the functions in the FailureCase table reach into the fixture
  // from outside.
  testing::FakeToolchainDownloads downloads;
  fs::path data_dir = toolchain::tessellar_data_dir();
  // Lies outside the data directory, so a test can remove that whole directory and keep the
  // record.
  fs::path record = testing::make_temp_dir("record") / "runs.txt";
  std::vector<Report> reports;

  void SetUp() override {
    setenv("STANDIN_MAMBA_CREATE", "0", 1);
    setenv("STANDIN_RECORD", record.c_str(), 1);
  }
  // Timings outlive a test, so a limit shortened in one test is put back before the next one
  // starts.
  void TearDown() override { support::override_timings({}); }

  error::Result<WelcomeEnvInitResult> run() {
    // A test may run the bootstrap twice, and each run is judged by its own reports.
    reports.clear();
    return ensure_welcome_environment([this](std::string_view message, bool exists, double progress) {
      // The callback gives message, exists, progress, while Report starts with progress. The view
      // is copied because it need not stay valid after the call.
      reports.push_back({progress, std::string(message), exists});
    });
  }

  // For tests that care which steps were reached and not how they are worded.
  std::vector<double> fractions() const {
    std::vector<double> out;
    for (const auto& r : reports) out.push_back(r.progress);
    return out;
  }
};

TEST_F(Bootstrap, AFreshMachineGetsTheWholeToolchainAndASecondRunFindsItReady) {
  const auto installed = run();
  ASSERT_TRUE(installed.has_value()) << error::display_text(installed.error());
  // The flag stays false through all the steps and turns true only with 1.0, once the self-check
  // has passed.
  const std::vector<Report> expected{
      {0.0, "正在检测本地研究环境…", false},
      {0.05, "正在下载 Micromamba…", false},
      {0.15, "正在解压 Micromamba…", false},
      {0.35, "正在安装 Micromamba…", false},
      {0.40, "正在创建 Python 沙箱环境（可能需要几分钟）…", false},
      {0.45, "Python 沙箱创建完成", false},
      {0.48, "正在下载 Google Cloud SDK…", false},
      {0.52, "正在解压 Google Cloud SDK…", false},
      {0.55, "Google Cloud SDK 安装完成", false},
      {0.85, "正在启动环境自检…", false},
      {1.0, "环境自检通过，一切就绪", true},
  };
  EXPECT_THAT(reports, ElementsAreArray(expected));
  EXPECT_TRUE(installed->is_env_exists);
  // The two flags answer different questions: the environment is there now, but this run had to
  // install it. In the second run below this one is true.
  EXPECT_FALSE(installed->already_installed);
  EXPECT_EQ(installed->progress, 1.0);
  EXPECT_EQ(installed->message, "本地研究环境安装并自检成功");
  EXPECT_EQ(installed->data_dir, data_dir.string());
  EXPECT_EQ(installed->gcloud_path, toolchain::gcloud_bin(data_dir).string());
  EXPECT_EQ(installed->python_path, toolchain::python_bin(data_dir).string());

  struct stat program {};
  ASSERT_EQ(stat(toolchain::micromamba_bin(data_dir).c_str(), &program), 0);
  // The mask drops the file type and keeps the permission and special bits, so the mode has to be
  // exactly 0755.
  EXPECT_EQ(program.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_regular_file(data_dir / "env" / "conda-meta" / "python-3.11.9-0.json"));
  EXPECT_TRUE(fs::is_regular_file(data_dir / "google-cloud-sdk" / "VERSION"));
  EXPECT_TRUE(fs::is_directory(data_dir / "gcloud-config"));
  // Archives and unpacking leftovers are gone.
  EXPECT_THAT(testing::folder_entries(data_dir / "tmp"), ::testing::IsEmpty());

  // micromamba created the base environment with the private root prefix.
  const std::string runs = testing::read_file(record);
  // Searched as one piece, so the arguments have to follow one another in this order with nothing
  // between them.
  EXPECT_NE(runs.find("arg=create\narg=-y\narg=-p\narg=" + (data_dir / "env").string() +
                      "\narg=python=3.11\narg=-c\narg=conda-forge\narg=--override-channels\n"),
            std::string::npos);
  EXPECT_NE(runs.find("env=MAMBA_ROOT_PREFIX=" + (data_dir / "mamba").string() + "\n"), std::string::npos);
  // One request for each of the two archives. The same count after the second run shows that it
  // downloaded nothing.
  EXPECT_EQ(downloads.requests(), 2);

  const auto again = run();
  ASSERT_TRUE(again.has_value());
  EXPECT_THAT(reports,
              ElementsAre(Report{0.0, "正在检测本地研究环境…", false}, Report{1.0, "本地研究环境已就绪", true}));
  EXPECT_TRUE(again->already_installed);
  EXPECT_EQ(again->message, "本地研究环境已存在，跳过安装");
  EXPECT_EQ(again->gcloud_path, toolchain::gcloud_bin(data_dir).string());
  EXPECT_EQ(downloads.requests(), 2);
}

TEST_F(Bootstrap, FindsTheMicromambaProgramWhereverTheArchiveKeepsIt) {
  for (const std::string member : {"bin/micromamba", "Library/bin/micromamba.exe"}) {
    SCOPED_TRACE(member);
    // With the toolchain of the first pass still in place, the second would find it ready and not
    // open its archive.
    fs::remove_all(data_dir);
    downloads.serve_micromamba(testing::micromamba_archive(member));
    const auto installed = run();
    ASSERT_TRUE(installed.has_value()) << error::display_text(installed.error());
    EXPECT_TRUE(fs::is_regular_file(toolchain::micromamba_bin(data_dir)));
    EXPECT_FALSE(fs::exists(data_dir / "tmp" / "bin"));
  }
}

TEST_F(Bootstrap, AnInterruptedBaseEnvironmentIsRemovedAndCreatedAnew) {
  // A prefix that exists but has no Python in it, as a creation cut off while linking would leave
  // it.
  fs::create_directories(data_dir / "env" / "lib");
  testing::write_file(data_dir / "env" / "lib" / "half-linked.so", "");
  testing::CapturedLog logs;
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(logs.contains(logs::Level::Warn, "welcome_env",
                            "发现不完整的 Python 沙箱 " + (data_dir / "env").string() + "，正在清理后重建"));
  EXPECT_FALSE(fs::exists(data_dir / "env" / "lib" / "half-linked.so"));
  EXPECT_TRUE(fs::is_regular_file(toolchain::python_bin(data_dir)));
}

TEST_F(Bootstrap, AnSdkUnpackedOnlyInPartIsNotInstalledAndTheNextRunRepairsIt) {
  // gcloud comes first in the archive, so a cut-off download would already have unpacked it.
  const fs::path root = testing::make_temp_dir("sdk");
  fs::create_directories(root / "google-cloud-sdk" / "bin" / "lib");
  fs::copy_file(testing::standin("gcloud"), root / "google-cloud-sdk" / "bin" / "gcloud");
  // 1 MiB of noise hardly shrinks under gzip. Zeros would shrink to almost nothing, and half of
  // the archive could then end before gcloud was complete.
  std::string noise(1 << 20, '\0');
  unsigned state = 7;
  // A linear congruential generator with a fixed start gives the same bytes in each run. The state
  // is unsigned, so its overflow wraps around as defined; the shift takes the higher bits, which
  // vary more than the lowest ones.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  testing::write_file(root / "google-cloud-sdk" / "bin" / "lib" / "core.bin", noise);
  std::string archive = testing::tar_archive(root, {"google-cloud-sdk/bin/gcloud", "google-cloud-sdk/bin/lib"}, "-z");
  // The small gcloud script stands in front and the noise behind it, so the cut falls inside
  // core.bin.
  archive.resize(archive.size() / 2);
  downloads.serve_cloud_sdk(archive);

  const auto failed = run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(error::display_text(failed.error()), "gcloud 运行遭遇阻碍。详情: 解压 Google Cloud SDK 归档失败");
  // The gcloud program was complete in the cut archive, so leaving it here could make a later run
  // take the SDK for installed.
  EXPECT_FALSE(fs::exists(data_dir / "google-cloud-sdk"));

  downloads.serve_cloud_sdk(testing::cloud_sdk_archive());
  const auto repaired = run();
  ASSERT_TRUE(repaired.has_value()) << error::display_text(repaired.error());
  // 0.35 and 0.45 are the reports of the two parts passed over. 0.05, 0.15 and 0.40 are missing
  // because nothing of micromamba or the sandbox was done again; from 0.48 on the SDK is installed
  // anew.
  EXPECT_THAT(fractions(), ElementsAre(0.0, 0.35, 0.45, 0.48, 0.52, 0.55, 0.85, 1.0));
  EXPECT_EQ(reports[1].message, "Micromamba 已存在，跳过安装");
  EXPECT_EQ(reports[2].message, "Python 沙箱已存在，跳过创建");
  // Two parts were already there, but a run that installs even one part does not count as already
  // installed.
  EXPECT_FALSE(repaired->already_installed);
}

// One way for the bootstrap to fail: what the test arranges, the error's display text, the
// reports made before it, and a path that must not have been installed.
struct FailureCase {
  const char* name;
  std::function<void(Bootstrap&)> arrange;
  // A function and not a string, because the url and the data directory are known only once the
  // fixture exists, after this table is built.
  std::function<std::string(const Bootstrap&)> error;
  std::vector<double> fractions;
  const char* not_installed;  // relative to the data directory; nullptr: nothing to check
};

class BootstrapFailure : public Bootstrap, public ::testing::WithParamInterface<FailureCase> {};

void pin_micromamba_digest(const std::string& digest) {
  // Copies the endpoints in force, so the url of the loopback service stays and only the digest
  // changes.
  support::Endpoints pinned = support::endpoints();
  pinned.micromamba_release.sha256 = digest;
  support::override_endpoints(pinned);
}

const std::string kWrongDigest(64, '0');

// The fractions place each failure. A bad answer, a wrong digest and a missing digest all stop at
// 0.05, so unpacking, reported at 0.15, does not begin on a file that was not verified. An archive
// without the program is noticed only after 0.35, and a failing gcloud only in the self-check, at
// 0.85.
const FailureCase kFailures[] = {
    {"DownloadAnswered404",
     [](Bootstrap& b) { b.downloads.fail_micromamba(404); },
     [](const Bootstrap& b) {
       return "网络连接或文件读写未能完成。详情: 下载失败 (" + b.downloads.micromamba_url() +
              "): 服务器返回 HTTP 404\ncurl: (22) The requested URL returned error: 404";
     },
     {0.0, 0.05},
     "mamba/bin/micromamba"},
    {"ChecksumMismatch",
     [](Bootstrap&) { pin_micromamba_digest(kWrongDigest); },
     [](const Bootstrap& b) {
       // Names both digests, the expected one first, so the text alone shows what was compared.
       return "网络连接或文件读写未能完成。详情: 下载文件校验失败 (" + b.downloads.micromamba_url() +
              "): SHA-256 应为 " + kWrongDigest + "，实际为 " + b.downloads.micromamba_digest();
     },
     {0.0, 0.05},
     "tmp/micromamba.tar.bz2"},
    {"NoDigestPinned",
     [](Bootstrap&) { pin_micromamba_digest(""); },
     [](const Bootstrap& b) {
       return "环境配置未能正确就绪。详情: 未配置下载文件的 SHA-256 校验值，拒绝安装: " + b.downloads.micromamba_url();
     },
     {0.0, 0.05},
     "tmp/micromamba.tar.bz2"},
    {"ArchiveWithoutMicromamba",
     [](Bootstrap& b) {
       const fs::path root = testing::make_temp_dir("empty-release");
       testing::write_file(root / "README", "nothing here\n");
       b.downloads.serve_micromamba(testing::tar_archive(root, {"README"}, "-j"));
     },
     [](const Bootstrap&) { return std::string("Conda 环境状态异常。详情: 解压后未找到 micromamba 可执行文件"); },
     {0.0, 0.05, 0.15, 0.35},
     "mamba/bin/micromamba"},
    {"MicromambaCreateExits1",
     [](Bootstrap&) { setenv("STANDIN_MAMBA_CREATE", "1", 1); },
     [](const Bootstrap&) { return std::string("Conda 环境状态异常。详情: micromamba create 失败，退出码: Some(1)"); },
     {0.0, 0.05, 0.15, 0.35, 0.40},
     "env/bin/python"},
    {"GcloudVersionExits1Silently",
     [](Bootstrap&) { setenv("STANDIN_GCLOUD_VERSION", "fail", 1); },
     [](const Bootstrap&) { return std::string("gcloud 运行遭遇阻碍。详情: gcloud --version 失败，退出码: Some(1)"); },
     {0.0, 0.05, 0.15, 0.35, 0.40, 0.45, 0.48, 0.52, 0.55, 0.85},
     nullptr},
    {"DataDirectoryNotCreatable",
     [](Bootstrap& b) { testing::write_file(b.data_dir.parent_path(), "a file, not a folder"); },
     [](const Bootstrap& b) {
       // A plain file stands where the parent folder belongs, hence the system's "Not a
       // directory". The list of fractions is empty because the directory is made before the first
       // report.
       return "环境配置未能正确就绪。详情: 无法创建 Tessellar 数据目录 " + b.data_dir.string() + ": Not a directory";
     },
     {},
     nullptr},
};

TEST_P(BootstrapFailure, EndsWithItsErrorAndInstallsNothingHalfway) {
  const auto& c = GetParam();
  // Runs after SetUp, so a variable set here replaces the fixture's value, and before the run,
  // which reads it.
  c.arrange(*this);
  const auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error::display_text(result.error()), c.error(*this));
  EXPECT_THAT(fractions(), ElementsAreArray(c.fractions));
  if (c.not_installed) {
    EXPECT_FALSE(fs::exists(data_dir / c.not_installed));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootstrapFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Bootstrap, APlatformWithoutPinnedArchivesIsRefusedByName) {
  support::Endpoints unpinned = support::endpoints();
  // This name comes back in the error, so the user sees which platform has no archives.
  unpinned.toolchain_platform = "linux-riscv64";
  unpinned.micromamba_release = {};
  unpinned.cloud_sdk_archive = {};
  support::override_endpoints(unpinned);
  const auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error::display_text(result.error()),
            "环境配置未能正确就绪。详情: 未为 linux-riscv64 平台配置工具链下载地址，拒绝安装");
  // The refusal comes before any download is tried.
  EXPECT_EQ(downloads.requests(), 0);
}

// Another holder gets the micromamba write lock at once. A lock still held leaves the asking
// thread blocked; it is detached so the failure shows instead of a hang.
bool write_lock_free() {
  // The promise moves into the thread, because a detached thread that stays blocked outlives this
  // function and must not refer to its locals.
  std::promise<void> taken;
  auto got = taken.get_future();
  std::thread([taken = std::move(taken)]() mutable {
    toolchain::mamba_write_lock().lock();
    toolchain::mamba_write_lock().unlock();
    taken.set_value();
  }).detach();
  // The future is only waited on for 2 s, so a lock still held gives false and not a test that
  // hangs.
  return got.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

// Nothing of a step that was ended is left where a later run would take it for installed.
void expect_nothing_half_installed(const fs::path& data_dir) {
  // The list holds the archives as well as the installed places of every part, so it fits only a
  // run that ended during its first download. A run that came further rightly keeps micromamba.
  for (const char* entry :
       {"tmp/micromamba.tar.bz2", "mamba/bin/micromamba", "env", "tmp/google-cloud-cli.tgz", "google-cloud-sdk"}) {
    EXPECT_FALSE(fs::exists(data_dir / entry)) << entry;
  }
}

// A download server that never delivers: the micromamba download ends within its shortened
// limit, and its text tells which way it hung.
struct HangingDownloadCase {
  const char* name;
  testing::StallingServer::Behaviour behaviour;
  std::chrono::milliseconds trickle_pause;
  int stall_bytes_per_second;
  // After "网络连接或文件读写未能完成。详情: " and the download's sentence with its url, one of these.
  const char* sentence;
  // Only the start of the text is compared, since curl's own words go on with ports and times that
  // differ from run to run.
  std::vector<std::string> reason_starts;
};

class BootstrapDownloadLimit : public Bootstrap, public ::testing::WithParamInterface<HangingDownloadCase> {};

// The two trickling rows differ in the floor they are held to. Against 1000 bytes per second the
// trickle counts as a stall within the 1 s window; against 1 byte per second it is fast enough, so
// it goes on until the total limit of 2500 ms ends it.
const HangingDownloadCase kHangingDownloads[] = {
    {"AcceptsAndSendsNothing",
     testing::StallingServer::Behaviour::SendNothing,
     std::chrono::milliseconds(200),
     1000,
     "下载 Micromamba 停滞",
     {"已收到 0 字节后，1 秒内没有足够的新数据\ncurl: (28) Operation too slow. Less than 1000 bytes/sec transferred "
      "the last 1 seconds"}},
    {"TricklesBelowTheStallRate",
     testing::StallingServer::Behaviour::Trickle,
     std::chrono::milliseconds(200),
     1000,
     "下载 Micromamba 停滞",
     {"已收到 "}},
    // curl words its connection time-out in either way, depending on which of its timers ran out first.
    {"NeverAcceptsTheConnection",
     testing::StallingServer::Behaviour::NeverAccept,
     std::chrono::milliseconds(200),
     1000,
     "下载失败",
     {"无法连接下载服务器\ncurl: (28) Failed to connect to 127.0.0.1 port ",
      "无法连接下载服务器\ncurl: (28) Connection timeout after "}},
    {"TricklesPastTheTotalLimit",
     testing::StallingServer::Behaviour::Trickle,
     std::chrono::milliseconds(50),
     1,
     "下载 Micromamba 超时",
     {"curl 未在 2500 毫秒内结束，已终止"}},
};

TEST_P(BootstrapDownloadLimit, EndsWithinItsLimitFreesTheLockAndInstallsNothing) {
  const auto& c = GetParam();
  support::Timings shortened;
  // The connection limit of 500 ms and the stall window of 1 s both lie well under the total of
  // 2500 ms, so each can run out first and show in the text. A retry would start another attempt
  // and blur which limit ended the run, hence none.
  shortened.toolchain_download = {.connect = std::chrono::milliseconds(500),
                                  .stall_window = std::chrono::seconds(1),
                                  .stall_bytes_per_second = c.stall_bytes_per_second,
                                  .total = std::chrono::milliseconds(2500),
                                  .retries = 0,
                                  .retry_delay = std::chrono::seconds(1)};
  support::override_timings(shortened);
  // Created before the endpoints are pinned, because its url is needed there, and kept alive until
  // the run is over.
  const testing::StallingServer server(c.behaviour, c.trickle_pause);
  support::Endpoints pinned = support::endpoints();
  pinned.micromamba_release.url = server.url("/micromamba.tar.bz2");
  support::override_endpoints(pinned);

  const auto started = std::chrono::steady_clock::now();
  const auto result = run();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  const std::string prefix =
      std::string("网络连接或文件读写未能完成。详情: ") + c.sentence + " (" + pinned.micromamba_release.url + "): ";
  std::vector<::testing::Matcher<std::string>> reasons;
  for (const auto& reason : c.reason_starts) reasons.push_back(::testing::StartsWith(prefix + reason));
  EXPECT_THAT(error::display_text(result.error()), ::testing::AnyOfArray(reasons));
  // The total limit plus 1 s for ending curl and cleaning up, 3.5 s in all.
  EXPECT_LT(took, std::chrono::milliseconds(2500) + std::chrono::seconds(1));
  // Nothing after the download was reported, so neither unpacking nor a later step began.
  EXPECT_THAT(fractions(), ElementsAre(0.0, 0.05));
  // A lock still held after a failed run would block the next one for good.
  EXPECT_TRUE(write_lock_free());
  expect_nothing_half_installed(data_dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, BootstrapDownloadLimit, ::testing::ValuesIn(kHangingDownloads),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Bootstrap, ABaseEnvironmentCreationPastItsLimitIsEndedWithItsWholeGroup) {
  support::Timings shortened;
  // The 800 ms come back in the expected text, which names the step and the command that ran into
  // the limit.
  shortened.base_environment_create_limit = std::chrono::milliseconds(800);
  support::override_timings(shortened);
  const fs::path pidfile = record.parent_path() / "create.pid";
  setenv("STANDIN_HANG_ON", "create", 1);
  setenv("STANDIN_PIDFILE", pidfile.c_str(), 1);

  const auto result = run();
  // Both variables are cleared before the first ASSERT, which would return from the test and leave
  // them set.
  unsetenv("STANDIN_HANG_ON");
  unsetenv("STANDIN_PIDFILE");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error::display_text(result.error()),
            "Conda 环境状态异常。详情: 创建 Python 沙箱超时: micromamba create 未在 800 毫秒内结束，已终止");
  EXPECT_THAT(fractions(), ElementsAre(0.0, 0.05, 0.15, 0.35, 0.40));
  const pid_t creator = std::stoi(testing::read_file(pidfile));
  // Signal 0 only asks whether the process exists. There is no waiting, so the run must have ended
  // and reaped the creator before it returned its error.
  EXPECT_NE(kill(creator, 0), 0) << "micromamba create still runs";
  EXPECT_TRUE(write_lock_free());
  // The half-made prefix is gone; micromamba itself stays installed.
  EXPECT_FALSE(fs::exists(data_dir / "env"));
  // The step before was complete, so the next run can pass over it and start with the sandbox.
  EXPECT_TRUE(fs::is_regular_file(toolchain::micromamba_bin(data_dir)));
}

TEST_F(Bootstrap, QuittingTheApplicationEndsARunningDownload) {
  const testing::StallingServer server(testing::StallingServer::Behaviour::SendNothing);
  support::Endpoints pinned = support::endpoints();
  pinned.micromamba_release.url = server.url("/micromamba.tar.bz2");
  support::override_endpoints(pinned);
  // Set from the report of the download step. A second set_value would throw, so this relies on
  // that message coming once in a run.
  std::promise<void> downloading;
  auto bootstrap = std::async(std::launch::async, [&] {
    return ensure_welcome_environment([&](std::string_view message, bool, double) {
      if (message == "正在下载 Micromamba…") downloading.set_value();
    });
  });
  // Quitting earlier could meet a bootstrap that has not reached its download yet.
  downloading.get_future().wait();
  const auto quit_at = std::chrono::steady_clock::now();
  support::quit_and_end_bound_children(std::chrono::seconds(5));
  // Quitting may take 5 s for its children, but the running download has to give way within 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - quit_at, std::chrono::seconds(2));

  ASSERT_EQ(bootstrap.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto result = bootstrap.get();
  ASSERT_FALSE(result.has_value());
  // The reason after the url tells quitting apart from a stop by the user, which ends in other
  // words.
  EXPECT_EQ(error::display_text(result.error()), "网络连接或文件读写未能完成。详情: 下载 Micromamba 已取消 (" +
                                                     pinned.micromamba_release.url + "): 应用正在退出");
  EXPECT_TRUE(write_lock_free());
  expect_nothing_half_installed(data_dir);
}

TEST_F(Bootstrap, TheUsersStopEndsARunningDownloadAfterItsBytesWereReportedAndTheNextRunStartsAfresh) {
  support::Timings shortened;
  // Short enough for samples to come while the download still runs.
  shortened.download_report_interval = std::chrono::milliseconds(100);
  support::override_timings(shortened);
  // With no pause between sends the download keeps moving, so the stop ends it and not a stall.
  const testing::StallingServer server(testing::StallingServer::Behaviour::Trickle, std::chrono::milliseconds(0));
  // Kept so that the second run can go back to the loopback service that does deliver.
  const support::Endpoints served = support::endpoints();
  support::Endpoints pinned = served;
  pinned.micromamba_release.url = server.url("/micromamba.tar.bz2");
  support::override_endpoints(pinned);
  std::mutex mutex;
  std::vector<DownloadBytes> samples;
  auto bootstrap = std::async(std::launch::async, [&] {
    // The empty first argument shows that a caller may watch the bytes without taking the progress
    // reports.
    return ensure_welcome_environment({}, [&](const DownloadBytes& bytes) {
      // The samples may come on another thread than the one that reads them below, so both sides
      // take the lock.
      const std::lock_guard lock(mutex);
      samples.push_back(bytes);
      // Samples with 0 bytes are let pass, so the stop falls on a transfer that has really begun.
      // Later samples may call it again before the download ends.
      if (bytes.received > 0) stop_toolchain_download();
    });
  });
  ASSERT_EQ(bootstrap.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto result = bootstrap.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error::display_text(result.error()), "网络连接或文件读写未能完成。详情: 下载 Micromamba 已取消 (" +
                                                     pinned.micromamba_release.url + "): 用户取消");
  {
    const std::lock_guard lock(mutex);
    // The first sample with bytes, on which the user stopped, also has their speed.
    const auto first = std::find_if(samples.begin(), samples.end(), [](const auto& s) { return s.received > 0; });
    ASSERT_NE(first, samples.end());
    // Speed needs bytes over a span of time, so this holds only if the first sample with bytes
    // already has an earlier point to measure from.
    EXPECT_GT(first->bytes_per_second, 0u);
  }
  EXPECT_TRUE(write_lock_free());
  expect_nothing_half_installed(data_dir);

  // The stop was for that download only.
  support::override_endpoints(served);
  // A stop request that stayed set would cancel this run as well.
  const auto again = run();
  EXPECT_TRUE(again.has_value()) << error::display_text(again.error());
}

}  // namespace
}  // namespace tessellar::welcome
