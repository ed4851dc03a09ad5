#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/expected.hpp"

namespace tessellar::error {

// The failure kinds of the core, in their declared order.
enum class ErrorKind {
  Io,
  Config,
  Conda,
  GCloud,
  CliExecution,
  TaskCancelled,
  TaskNotFound,
  TaskAlreadyRunning,
  TaskTimeout,
  Frontend,
  Database,
  Other,
};

// The one error value of the core. `exit_code` is meaningful for CliExecution only.
struct AppError {
  ErrorKind kind = ErrorKind::Other;
  std::string detail;
  std::int32_t exit_code = 0;

  static AppError io(std::string detail) { return {ErrorKind::Io, std::move(detail)}; }
  static AppError config(std::string detail) { return {ErrorKind::Config, std::move(detail)}; }
  static AppError conda(std::string detail) { return {ErrorKind::Conda, std::move(detail)}; }
  static AppError gcloud(std::string detail) { return {ErrorKind::GCloud, std::move(detail)}; }
  static AppError cli_execution(std::int32_t code, std::string message) {
    return {ErrorKind::CliExecution, std::move(message), code};
  }
  static AppError task_cancelled(std::string detail) { return {ErrorKind::TaskCancelled, std::move(detail)}; }
  static AppError task_not_found(std::string detail) { return {ErrorKind::TaskNotFound, std::move(detail)}; }
  static AppError task_already_running(std::string detail) {
    return {ErrorKind::TaskAlreadyRunning, std::move(detail)};
  }
  static AppError task_timeout(std::string detail) { return {ErrorKind::TaskTimeout, std::move(detail)}; }
  static AppError frontend(std::string detail) { return {ErrorKind::Frontend, std::move(detail)}; }
  static AppError database(std::string detail) { return {ErrorKind::Database, std::move(detail)}; }
  static AppError other(std::string detail) { return {ErrorKind::Other, std::move(detail)}; }

  // An operating-system failure without wording of its own: Io with the system's text.
  static AppError from_io(const std::error_code& ec) { return io(ec.message()); }
  static AppError from_io(const std::filesystem::filesystem_error& e) { return io(e.code().message()); }
};

// A value or the AppError that stopped it.
template <class T>
using Result = support::Expected<T, AppError>;

inline tl::unexpected<AppError> fail(AppError e) { return tl::unexpected<AppError>(std::move(e)); }

// The refusals most modules give: a failure of kind Other, or of kind Conda, with its text.
inline tl::unexpected<AppError> refuse(std::string detail) { return fail(AppError::other(std::move(detail))); }
inline tl::unexpected<AppError> refuse_conda(std::string detail) { return fail(AppError::conda(std::move(detail))); }

// The machine code the front end branches on, e.g. "IO_EXCEPTION".
std::string_view error_code(ErrorKind kind);

// The variant's sentence with the detail filled in: the message shown to the user.
std::string display_text(const AppError& error);

// One log record "[CODE] message" at the variant's level and target.
void log_error(const AppError& error);

}  // namespace tessellar::error
