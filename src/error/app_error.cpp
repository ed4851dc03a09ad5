/*
 * Turns an error value into its machine code, its user-facing sentence and its log record, with
 * code and sentence looked up by kind in one constant table. The log record is built from the two
 * other lookups, so log and message share one wording.
 */
#include "error/app_error.hpp"

#include <array>

#include <fmt/format.h>

#include "logs/logger.hpp"

namespace tessellar::error {
namespace {

struct KindInfo {
  std::string_view code;
  std::string_view sentence;
};

// Indexed by the numeric value of ErrorKind, so the rows must keep the enum's order; a kind
// without a row makes at() throw std::out_of_range.
constexpr std::array<KindInfo, 12> kKinds{{
    {"IO_EXCEPTION", "网络连接或文件读写未能完成。详情: {}"},
    {"CONFIG_PARSE_FAILED", "环境配置未能正确就绪。详情: {}"},
    {"CONDA_ENV_ERROR", "Conda 环境状态异常。详情: {}"},
    {"GCLOUD_AUTH_ERROR", "gcloud 运行遭遇阻碍。详情: {}"},
    {"CLI_EXECUTION_FAILED", "内部指令未预期终止。状态码: {} / 信息: {}"},
    {"TASK_CANCELLED", "任务已被取消: {}"},
    {"TASK_NOT_FOUND", "未找到活跃任务: {}"},
    {"TASK_ALREADY_RUNNING", "任务已在运行中，请勿重复提交: {}"},
    {"TASK_TIMEOUT", "任务执行超时: {}"},
    {"FRONTEND_RUNTIME_ERROR", "前端运行时异常: {}"},
    {"DATABASE_ERROR", "本地数据库异常。详情: {}"},
    {"INTERNAL_ERROR", "{}"},
}};

const KindInfo& info(ErrorKind kind) { return kKinds.at(static_cast<std::size_t>(kind)); }

}  // namespace

std::string_view error_code(ErrorKind kind) { return info(kind).code; }

std::string display_text(const AppError& error) {
  const auto sentence = fmt::runtime(info(error.kind).sentence);
  // This sentence alone has two placeholders, filled in the order exit code, detail.
  if (error.kind == ErrorKind::CliExecution) return fmt::format(sentence, error.exit_code, error.detail);
  return fmt::format(sentence, error.detail);
}

void log_error(const AppError& error) {
  const auto level = error.kind == ErrorKind::TaskCancelled ? logs::Level::Warn : logs::Level::Error;
  const std::string_view target = error.kind == ErrorKind::Frontend ? "frontend" : "app";
  logs::write(level, target, fmt::format("[{}] {}", error_code(error.kind), display_text(error)));
}

}  // namespace tessellar::error
