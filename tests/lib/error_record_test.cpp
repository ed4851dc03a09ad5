/*
 * Checks how an AppError becomes the record sent to the page, and the log line that
 * to_bridge_record writes while building it. Each test first installs a logger whose single sink
 * collects lines in memory, then converts errors and compares both results. Capturing has to come
 * first, because the conversion itself does the logging.
 */
#include "lib/error_record.hpp"

#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"

namespace tessellar::lib {
namespace {

using error::AppError;

struct Captured {
  logs::Level level;
  std::string line;
};

class AppErrorTest : public ::testing::Test {
 protected:
  // The default level lets warnings and errors through; passing Error drops the warning of a
  // cancelled task.
  void capture(logs::Level max_level = logs::Level::Info) {
    logs::install_logger({logs::Sink{[this](logs::Level level, std::string_view line) {
                                       std::lock_guard lock(mutex_);
                                       // The line is only a view, so it is copied to outlast the
                                       // call.
                                       records_.push_back({level, std::string(line)});
                                     },
                                     {}}},
                         max_level);
  }
  // The sink holds a pointer to this fixture and must be gone before the fixture is destroyed.
  void TearDown() override { logs::uninstall_logger(); }

  std::mutex mutex_;
  std::vector<Captured> records_;
};

struct Row {
  AppError error;
  std::string_view code;
  std::string_view message;
  logs::Level level;
  std::string_view target;
};

TEST_F(AppErrorTest, EveryVariantEncodesItsCodeSentenceAndLogRecord) {
  // Two rows leave the common pattern: a cancelled task is logged as a warning, and a frontend
  // error goes to the "frontend" target. An empty detail, as in the timeout row, leaves the
  // sentence ending at its separator.
  const std::vector<Row> rows = {
      {AppError::io("disk full"), "IO_EXCEPTION", "网络连接或文件读写未能完成。详情: disk full", logs::Level::Error,
       "app"},
      {AppError::config("x"), "CONFIG_PARSE_FAILED", "环境配置未能正确就绪。详情: x", logs::Level::Error, "app"},
      {AppError::conda("x"), "CONDA_ENV_ERROR", "Conda 环境状态异常。详情: x", logs::Level::Error, "app"},
      {AppError::gcloud("x"), "GCLOUD_AUTH_ERROR", "gcloud 运行遭遇阻碍。详情: x", logs::Level::Error, "app"},
      {AppError::cli_execution(-1, "boom"), "CLI_EXECUTION_FAILED", "内部指令未预期终止。状态码: -1 / 信息: boom",
       logs::Level::Error, "app"},
      {AppError::task_cancelled("t1"), "TASK_CANCELLED", "任务已被取消: t1", logs::Level::Warn, "app"},
      {AppError::task_not_found("t1"), "TASK_NOT_FOUND", "未找到活跃任务: t1", logs::Level::Error, "app"},
      {AppError::task_already_running("t1"), "TASK_ALREADY_RUNNING", "任务已在运行中，请勿重复提交: t1",
       logs::Level::Error, "app"},
      {AppError::task_timeout(""), "TASK_TIMEOUT", "任务执行超时: ", logs::Level::Error, "app"},
      {AppError::frontend("x"), "FRONTEND_RUNTIME_ERROR", "前端运行时异常: x", logs::Level::Error, "frontend"},
      {AppError::database("x"), "DATABASE_ERROR", "本地数据库异常。详情: x", logs::Level::Error, "app"},
      {AppError::other("x"), "INTERNAL_ERROR", "x", logs::Level::Error, "app"},
  };
  capture();
  for (const auto& row : rows) {
    // Emptied for each row, so a size of one proves exactly one line per conversion.
    records_.clear();
    const auto record = to_bridge_record(row.error);
    // Comparing the dumped text also fixes the member order code, message, success. The doubled
    // braces are fmt's escape for single ones.
    EXPECT_EQ(record.dump(), fmt::format(R"({{"code":"{}","message":"{}","success":false}})", row.code, row.message));
    ASSERT_EQ(records_.size(), 1u) << row.code;
    EXPECT_EQ(records_[0].level, row.level) << row.code;
    // Only the end of the line is compared, for example "[app][WARN] [TASK_CANCELLED] 任务已被取消: t1";
    // whatever the logger puts before it is left open.
    const auto expected_tail =
        fmt::format("[{}][{}] [{}] {}", row.target, logs::level_name(row.level), row.code, row.message);
    EXPECT_TRUE(records_[0].line.ends_with(expected_tail)) << records_[0].line;
  }
}

TEST_F(AppErrorTest, CancelledBelowMaximumLevelIsNotLoggedButStillEncoded) {
  capture(logs::Level::Error);
  const auto record = to_bridge_record(AppError::task_cancelled("t"));
  EXPECT_EQ(record["code"], "TASK_CANCELLED");
  EXPECT_TRUE(records_.empty());
}

}  // namespace
}  // namespace tessellar::lib
