/*
 * Creates a Cloud project in the background and leaves it ready for Earth Engine or waiting for
 * registration. The start checks the id and hands the payload and organization hint to a task,
 * which runs the pipeline as a blocking job and turns its outcome into progress, lifecycle and
 * finished events. The pipeline carries one session and one CreationState through its steps: up to
 * the creation a failure is returned as it is, and after it a failing step goes through the
 * rollback, which words the final error. A finished project is then saved as the current one, and
 * an unregistered one is polled.
 */
#include "services/dashboard/gee/projects/add_projects.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/gee/google/billing_client.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "services/dashboard/gee/google/google_session.hpp"
#include "services/dashboard/gee/projects/project_registration.hpp"
#include "services/dashboard/gee/projects/project_resource.hpp"
#include "services/dashboard/gee/projects/project_roles.hpp"
#include "services/dashboard/gee/projects/project_services.hpp"
#include "services/dashboard/gee/projects/project_task_finish.hpp"
#include "services/dashboard/gee/projects/registration_poll_task.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/worker_pool.hpp"
#include "toolchain/toolchain_paths.hpp"

TESSELLAR_JSON_RECORD(tessellar::gee::CreateGeeProjectResult, field("projectId", &R::project_id),
                      field("displayName", &R::display_name), field("account", &R::account),
                      field("organizationId", &R::organization_id), field("billingAccountId", &R::billing_account_id),
                      field("billingEnabled", &R::billing_enabled), field("enabledApis", &R::enabled_apis),
                      field("appliedRoles", &R::applied_roles), field("purpose", &R::purpose),
                      field("permissionTemplateId", &R::permission_template_id),
                      field("registrationState", &R::registration_state),
                      field("registrationUrl", &R::registration_url),
                      field("requiresManualRegistration", &R::requires_manual_registration),
                      field("isRegistered", &R::is_registered), field("isFirstFinished", &R::is_first_finished));

namespace tessellar::gee::add_projects {
namespace {

using error::AppError;

// The working values of one creation that end up in its result.
struct CreationState {
  ValidatedCreateRequest request;
  std::optional<std::string> organization_id;
  // Set only after the billing update succeeded; the self-check and the result both read it.
  bool billing_linked = false;
  // The roles the IAM step reports as granted, which need not be the whole of request.roles.
  std::vector<std::string> granted_roles;
};

// Takes the state by value and empties it, so callers move theirs in as their last use of it.
CreateGeeProjectResult build_create_result(CreationState state, EeRegistration registration, bool registered,
                                           bool first_finished) {
  auto& request = state.request;
  // The values are matched to the result's fields by position, so their order must follow the
  // struct: two swapped strings or flags would still compile. The requested APIs serve as the
  // enabled ones because the pipeline gets here only after the enabling step succeeded. With
  // registered false and first_finished true, the last three flags become true, false, true.
  return {std::move(request.project_id),
          std::move(request.display_name),
          std::move(request.account),
          std::move(state.organization_id),
          std::move(request.billing_account_id),
          state.billing_linked,
          std::move(request.apis),
          std::move(state.granted_roles),
          std::move(request.purpose),
          std::move(request.permission_template_id),
          std::move(registration.state),
          std::move(registration.url),
          !registered,
          registered,
          first_finished};
}

// Deletes the half-made project after a failed step; the answer says whether that worked.
AppError roll_back(CreateReporter& reporter, GoogleSession& session, const std::string& project_id,
                   std::string_view step, const AppError& failure) {
  // The answer is an error even when the deletion works, since the step itself has still failed.
  // The failure's text is part of both possible answers.
  const std::string failure_text = error::display_text(failure);
  reporter.log(fmt::format("步骤 `{}` 失败，正在回滚删除项目 {}…", step, project_id));
  logs::error(kLogTarget, "步骤 `{}` 失败，回滚删除项目 {}: {}", step, project_id, failure_text);
  auto deleted = send_json_with_quota(session.client, support::HttpMethod::Delete,
                                      fmt::format("{}/projects/{}", crm_v3_url(), project_id), session.access_token,
                                      std::nullopt, std::nullopt);
  std::optional<AppError> deletion_error;
  // A 404 counts as deleted, as there is no project left to remove. A request without a reply, or
  // a status such as 403 or 500, becomes the deletion error.
  if (!deleted) {
    deletion_error = std::move(deleted.error());
  } else if (!is_success_status(deleted->status) && deleted->status != 404) {
    deletion_error = AppError::gcloud(http_failure_text("删除项目失败", *deleted));
  }
  if (!deletion_error) {
    reporter.log(fmt::format("已回滚删除半成品项目 {}", project_id));
    return AppError::gcloud(fmt::format("{} 失败: {}（已删除半成品项目 {}）", step, failure_text, project_id));
  }
  // Both failures go into one message together with the project id, so the user can find and
  // delete the leftover project by hand.
  const std::string deletion_text = error::display_text(*deletion_error);
  logs::error(kLogTarget, "回滚删除项目 {} 失败: {}", project_id, deletion_text);
  return AppError::gcloud(fmt::format("{} 失败: {}；且回滚删除项目失败: {}（请手动清理 projects/{}）", step,
                                      failure_text, deletion_text, project_id));
}

// Rows after the project exists: the step's own failure becomes the rollback's verdict.
error::Result<void> link_billing(CreateReporter& reporter, GoogleSession& session, CreationState& state) {
  const auto& billing = state.request.billing_account_id;
  const auto& project_id = state.request.project_id;
  // Having no billing account is not a failure: the step succeeds without a request, progress goes
  // to the same 0.55 as linking, and billing_linked stays false.
  if (!billing) {
    reporter.progress("skipBilling", 0.55);
    reporter.log("未提供结算账号，跳过绑定");
    return {};
  }
  reporter.progress("validatingBilling", 0.50);
  // Runs before the link is made, so an account that fails this check is never bound; the project
  // is rolled back all the same.
  if (auto open = ensure_billing_account_open(session.client, session.access_token, *billing); !open) {
    return error::fail(roll_back(reporter, session, project_id, "绑定结算账号前校验", open.error()));
  }
  reporter.progress("linkingBilling", 0.55);
  if (auto linked = update_project_billing(session.client, session.access_token, project_id, *billing); !linked) {
    return error::fail(roll_back(reporter, session, project_id, "绑定结算账号", linked.error()));
  }
  state.billing_linked = true;
  // A cached billing list may have been read before this link, so it is dropped once the link
  // exists.
  invalidate_billing_list_cache();
  reporter.log(fmt::format("已绑定结算账号 {}", *billing));
  return {};
}

error::Result<void> grant_roles(CreateReporter& reporter, GoogleSession& session, CreationState& state) {
  const auto& request = state.request;
  reporter.progress("injectingIam", 0.82);
  auto outcome =
      apply_iam_roles(session.client, session.access_token, request.project_id, request.account, request.roles);
  if (!outcome) return error::fail(roll_back(reporter, session, request.project_id, "注入 IAM 角色", outcome.error()));
  // Skipped roles do not fail the step or delete the project. With two roles granted and one
  // skipped, one warning is logged, the count reported is 2 and the creation goes on.
  for (const auto& role : outcome->skipped) {
    logs::warn(kLogTarget, "角色 {} 的绑定 members 不是数组，未能授予 project_id={}", role, request.project_id);
    reporter.log(fmt::format("角色 {} 未能授予（现有绑定格式异常）", role));
  }
  // Moved out before the count is logged, which is why the size is read from the state and no
  // longer from the outcome.
  state.granted_roles = std::move(outcome->granted);
  reporter.log(fmt::format("已注入 {} 个 IAM 角色", state.granted_roles.size()));
  return {};
}

void open_registration_page(CreateReporter& reporter, const shell::Opener& opener, const std::string& url) {
  reporter.log(fmt::format("打开注册页: {}", url));
  // An unset open function becomes an error value instead of being called. Either failure only
  // leads to a message with the address to visit by hand, so a missing browser cannot undo a
  // finished project.
  auto opened = opener.open_url ? opener.open_url(url) : error::fail(AppError::other("没有可用的浏览器打开方式"));
  if (opened) {
    reporter.log("已在系统浏览器打开 Earth Engine 注册页");
  } else {
    reporter.log(fmt::format("无法自动打开浏览器，请手动访问: {} ({})", url, error::display_text(opened.error())));
  }
}

void run_create_gee_project_task(const shell::AppHandle& app, config::GlobalConfigState& config,
                                 const executor::EventEmitter& emit, const std::string& task_id,
                                 const CreateGeeProjectPayload& payload,
                                 const std::optional<std::string>& organization_hint) {
  executor::emit_lifecycle(emit, task_id, executor::task_status::started, std::nullopt,
                           fmt::format("创建 GCP 项目 {}", payload.project_id));
  // The job borrows the reporter's inputs and the payload by reference, which works because this
  // call waits for the job's result before the function goes on.
  auto created = support::run_blocking_job("创建 GEE 项目任务异常终止", [&] {
    CreateReporter reporter(emit, task_id, "create", kLogTarget);
    reporter.progress("queuing", 0.02);
    return create_gee_project_with_progress(reporter, payload, organization_hint, app.shell().opener());
  });
  // The failure path sends the lifecycle event and then the finished event without a result, and
  // returns before the settings are touched, so the current project keeps its former value.
  if (!created) {
    const std::string message = error::display_text(created.error());
    logs::error(kLogTarget, "创建 GEE 项目失败 task_id={}: {}", task_id, message);
    executor::emit_lifecycle(emit, task_id, executor::task_status::failed, std::nullopt, message);
    emit_project_task_finished<CreateGeeProjectResult>(emit, kCreateFinishedEvent, task_id,
                                                       executor::task_status::failed, std::nullopt, message);
    return;
  }
  // Pending means created but not yet registered. The bar then stops at 0.97 instead of 1.0, yet
  // the task itself still ends as finished with exit code 0.
  const bool pending = created->is_first_finished && !created->is_registered;
  executor::emit_progress(emit, task_id, pending ? "eeRegisterPending" : "createProjectDone", pending ? 0.97 : 1.0);
  executor::emit_lifecycle(emit, task_id, executor::task_status::finished, 0, std::nullopt);
  // Copied here because the result is moved into the finished event just below, while the settings
  // and the poll still need the id.
  const std::string project_id = created->project_id;
  emit_project_task_finished<CreateGeeProjectResult>(
      emit, kCreateFinishedEvent, task_id, executor::task_status::finished, std::move(*created), std::nullopt);
  auto saved = config.mutate_and_persist(
      [&project_id](config::AppSettings& settings) { settings.gcloud.current_project = project_id; });
  // Only a warning: the project exists and its finished event has already been sent, so a failed
  // save cannot turn the task into a failure.
  if (!saved) {
    logs::warn(kLogTarget, "写入 current_project 到 settings.json 失败: {}", error::display_text(saved.error()));
  }
  // Started last, after the finished event and the attempt to save the current project, so the
  // poll's own events follow those of the creation.
  if (pending) spawn_background_ee_registration_poll(app, task_id, project_id);
}

}  // namespace

std::string create_task_id(std::string_view project_id) { return fmt::format("create-gee-project-{}", project_id); }

error::Result<CreateGeeProjectResult> create_gee_project_with_progress(
    CreateReporter& reporter, const CreateGeeProjectPayload& payload,
    const std::optional<std::string>& organization_hint, const shell::Opener& opener) {
  reporter.progress("validatingParams", 0.03);
  auto request = validate_create_payload(payload);
  if (!request) return error::fail(std::move(request.error()));
  CreationState state;
  state.request = std::move(*request);
  // These references point into the state, so the state may be moved only in the return
  // statements, after the last use of either name.
  const auto& checked = state.request;
  const std::string& project_id = checked.project_id;
  reporter.log(fmt::format("参数校验通过 project_id={} apis={} roles={}", project_id, checked.apis.size(),
                           checked.roles.size()));

  reporter.progress("readingAdc", 0.05);
  auto credentials = load_adc_credentials(toolchain::tessellar_data_dir());
  if (!credentials) return error::fail(std::move(credentials.error()));
  // Stops before a token is requested, so a project is never created with credentials that do not
  // match the requested account.
  if (auto matched = ensure_adc_matches_account(*credentials, checked.account); !matched) {
    return error::fail(std::move(matched.error()));
  }

  reporter.progress("exchangingToken", 0.07);
  auto session = open_google_session(*credentials, support::timings().google_request_timeout);
  if (!session) return error::fail(std::move(session.error()));
  reporter.log("ADC 身份对齐完成，已获取 access token");

  reporter.progress("resolvingOrg", 0.10);
  // Two layers are told apart: a failed lookup ends the creation, while a successful one without
  // an organization is a valid answer and creates the project outside any organization.
  auto organization = resolve_organization_id(session->client, session->access_token, organization_hint);
  if (!organization) return error::fail(std::move(organization.error()));
  state.organization_id = std::move(*organization);
  const auto& organization_id = state.organization_id;
  reporter.log(organization_id ? fmt::format("将在组织 {} 下创建项目", *organization_id)
                               : std::string("未绑定组织，按个人账号路径创建"));
  logs::info(kLogTarget, "开始创建项目 project_id={} account={} org={} purpose={}", project_id, checked.account,
             organization_id ? fmt::format("\"{}\"", *organization_id) : std::string("none"), checked.purpose);

  reporter.progress("submittingCreate", 0.15);
  // A failure here is returned without a rollback. From the next step on the project is known to
  // exist, and failures delete it.
  if (auto made = create_project_and_wait(session->client, session->access_token, project_id, checked.display_name,
                                          organization_id, checked.purpose, reporter);
      !made) {
    return error::fail(std::move(made.error()));
  }
  reporter.log(fmt::format("项目 {} 已创建并就绪", project_id));

  // The error already holds the rollback's verdict, so it is passed on unchanged; calling
  // roll_back here would send a second deletion. The same holds for grant_roles below.
  if (auto billed = link_billing(reporter, *session, state); !billed) return error::fail(std::move(billed.error()));

  // The step name carries the number of APIs after the bar: three APIs give "enablingApis|3".
  reporter.progress(fmt::format("enablingApis|{}", checked.apis.size()), 0.65);
  if (auto enabled = enable_apis_and_wait(session->client, session->access_token, project_id, checked.apis, reporter);
      !enabled) {
    return error::fail(roll_back(reporter, *session, project_id, "开通 API", enabled.error()));
  }
  reporter.log("全部目标 API 已开通");

  if (auto granted = grant_roles(reporter, *session, state); !granted) return error::fail(std::move(granted.error()));

  reporter.progress("selfCheck", 0.92);
  // Comes after billing, APIs and roles, so it looks at the finished setup. It is told whether a
  // link was made as well as which account was asked for.
  if (auto checked_project = self_check(session->client, session->access_token, project_id, checked.billing_account_id,
                                        state.billing_linked, checked.apis);
      !checked_project) {
    return error::fail(roll_back(reporter, *session, project_id, "创建后自检", checked_project.error()));
  }
  reporter.log("项目自检通过");

  reporter.progress("readingEeRegistration", 0.96);
  // Being unable to read the state is treated like any failed step and deletes the project, even
  // though the self-check has passed. An unregistered state that was read is no failure.
  auto registration = fetch_ee_registration(session->client, session->access_token, project_id);
  if (!registration) {
    return error::fail(roll_back(reporter, *session, project_id, "读取 Earth Engine 注册状态", registration.error()));
  }
  if (is_ee_registered(registration->state)) {
    reporter.log(fmt::format("Earth Engine 已注册，状态: {}", registration->state));
    logs::info(kLogTarget, "项目创建成功 project_id={} billing={} ee_state={}", project_id, state.billing_linked,
               registration->state);
    reporter.progress("createProjectDone", 1.0);
    // Returned after the log line, because the state and the registration are moved away here. The
    // final false for first_finished keeps the task from starting a poll.
    return build_create_result(std::move(state), std::move(*registration), true, false);
  }
  // An unregistered project is kept and counts as a success; the first_finished flag returned
  // below makes the task report it as pending and start the poll.
  reporter.progress("eeRegisterNoncommercial", 0.97);
  open_registration_page(reporter, opener, registration->url);
  logs::info(kLogTarget, "GCP 项目已就绪 project_id={}，等待 Earth Engine 注册 state={}", project_id,
             registration->state);
  return build_create_result(std::move(state), std::move(*registration), false, true);
}

error::Result<executor::StartCliTaskResponse> start_create_gee_project(const shell::AppHandle& app,
                                                                       CreateGeeProjectPayload payload,
                                                                       const executor::TaskRegistry& registry,
                                                                       config::GlobalConfigState& config) {
  // The organization hint is read when the command starts, so a settings change made while the
  // task waits or runs does not affect this creation.
  auto hint = support::non_blank_trimmed(config.snapshot().gcloud.organization_id);
  // Only the id is checked here, because the task id is built from it and a bad one can be refused
  // at once. The whole payload is validated in the pipeline's first step, where a failure arrives
  // as a task event.
  auto project_id = validate_project_id(payload.project_id);
  if (!project_id) return error::fail(std::move(project_id.error()));
  std::string task_id = create_task_id(*project_id);
  logs::info(kLogTarget, "排队创建 GEE 项目 task_id={} project_id={}", task_id, *project_id);
  // The start returns while the task may still be running, so the payload and the hint are moved
  // into it. The app handle and the configuration are captured by reference and must outlive the
  // task.
  return executor::start_background_task(
      registry, std::move(task_id), executor::app_event_emitter(app),
      [&app, &config, payload = std::move(payload), hint = std::move(hint)](executor::StartedTask task) {
        run_create_gee_project_task(app, config, task.emit, task.task_id, payload, hint);
      });
}

}  // namespace tessellar::gee::add_projects
