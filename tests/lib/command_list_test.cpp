/*
 * Checks the commands that the page can call, first as a table and then by calling them. The table
 * test compares names, order, modes, argument keys and injected contexts with a list written out
 * here, so a change to a command's signature has to be made in both places. The other tests send
 * requests through a headless shell, whose request handler is installed by start(), and compare
 * the JSON text that comes back. A command finds only the state that was put into the app handle,
 * so a test supplies what its commands need, and the answer for missing state is checked as well.
 */
#include "lib/command_list.hpp"

#include <algorithm>
#include <iostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/global_config_state.hpp"
#include "logs/log_files.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/json_text.hpp"
#include "support_lib/fake_notification_service.hpp"

namespace tessellar::lib {
namespace {

// `keys` are compared in the order in which the command declares them, `receives` without regard
// to order.
struct ExpectedCommand {
  std::string name;
  Mode mode;
  std::vector<std::string> keys;
  std::vector<std::string> receives;
};

// The bridge's complete command surface, in registration order: mode, argument keys and the
// injected contexts.
const std::vector<ExpectedCommand>& command_surface() {
  // Built once, on the first call, and shared by reference afterwards. A new command belongs at
  // its place in the registration order, not simply at the end, and the count in the test below
  // has to follow.
  static const std::vector<ExpectedCommand> surface = {
      {"get_log_dir", Mode::Sync, {}, {}},
      {"get_app_version", Mode::Sync, {}, {}},
      {"open_log_dir", Mode::Sync, {}, {}},
      {"export_logs", Mode::Sync, {}, {}},
      // Posting waits for the notification server and its fallback for a child: off the UI thread.
      {"show_system_notification", Mode::Async, {"title", "body"}, {"app"}},
      {"get_settings", Mode::Sync, {}, {"settings"}},
      {"patch_settings", Mode::Sync, {"patch"}, {"app", "settings"}},
      {"get_startup_context", Mode::Sync, {}, {"app", "settings"}},
      {"take_pending_open_vqt_paths", Mode::Sync, {}, {}},
      {"report_frontend_error", Mode::Sync, {"payload"}, {}},
      {"export_devices_cmd", Mode::Sync, {"payload"}, {"database"}},
      {"parse_devices_vqn_cmd", Mode::Sync, {"payload"}, {}},
      {"export_lab_config_cmd", Mode::Async, {"payload"}, {"app"}},
      {"fetch_lab_config_cmd", Mode::Async, {"payload"}, {}},
      {"sync_lab_config_cmd", Mode::Async, {"payload"}, {"app", "tasks"}},
      {"start_cli_task", Mode::Async, {"taskId", "tool", "args", "cwd", "timeoutSecs"}, {"app", "settings", "tasks"}},
      {"stop_cli_task", Mode::Async, {"taskId"}, {"tasks"}},
      // It waits for `gcloud --version`, seconds with a real SDK: off the UI thread.
      {"check_welcome_environment", Mode::Async, {}, {}},
      {"ensure_welcome_environment_cmd", Mode::Async, {}, {"app"}},
      {"cancel_welcome_environment_download_cmd", Mode::Sync, {}, {}},
      {"verify_welcome_environment_cmd", Mode::Async, {}, {}},
      {"check_welcome_gcloud_login", Mode::Async, {}, {}},
      {"start_welcome_gcloud_login", Mode::Async, {}, {"app"}},
      {"cancel_welcome_gcloud_login", Mode::Async, {}, {}},
      {"scan_disks_cmd", Mode::Async, {}, {"database"}},
      {"scan_gpus_cmd", Mode::Async, {}, {}},
      {"scan_conda_environments_cmd", Mode::Async, {"args"}, {"database"}},
      {"load_conda_env_cache_cmd", Mode::Async, {"args"}, {"database"}},
      {"revalidate_conda_env_cache_cmd", Mode::Async, {"args"}, {"database"}},
      {"detect_activated_conda_cmd", Mode::Async, {"args"}, {"settings"}},
      {"activate_conda_environment_cmd", Mode::Async, {"payload"}, {"settings"}},
      {"deactivate_conda_environment_cmd", Mode::Async, {"payload"}, {"settings"}},
      {"create_conda_environment_cmd", Mode::Async, {"payload"}, {"app", "tasks"}},
      {"create_conda_and_env_cmd", Mode::Async, {"payload"}, {"app", "tasks"}},
      {"add_conda_packages_cmd", Mode::Async, {"payload"}, {"app", "tasks"}},
      {"delete_conda_environment_cmd", Mode::Async, {"payload"}, {"app", "tasks"}},
      {"export_conda_environment_cmd", Mode::Async, {"payload"}, {}},
      {"parse_conda_environment_yml_cmd", Mode::Async, {"payload"}, {}},
      {"import_conda_environment_cmd", Mode::Async, {"payload"}, {"app", "tasks"}},
      {"list_conda_templates_cmd", Mode::Async, {"payload"}, {"app", "database"}},
      {"create_conda_template_cmd", Mode::Async, {"payload"}, {"database"}},
      {"update_conda_template_cmd", Mode::Async, {"payload"}, {"database"}},
      {"delete_conda_template_cmd", Mode::Async, {"payload"}, {"database"}},
      {"export_conda_template_cmd", Mode::Async, {"payload"}, {"database"}},
      {"parse_conda_template_vqt_cmd", Mode::Async, {"payload"}, {}},
      {"import_conda_template_cmd", Mode::Async, {"payload"}, {"database"}},
      {"search_geo_packages_cmd", Mode::Async, {"payload"}, {}},
      {"detect_gee_account_cmd", Mode::Async, {}, {"settings"}},
      {"set_active_gee_organization_cmd", Mode::Async, {"payload"}, {"app", "settings"}},
      {"logout_gee_account_cmd", Mode::Async, {}, {"app"}},
      {"relogin_gee_account_cmd", Mode::Async, {}, {"app"}},
      {"detect_gee_projects_cmd", Mode::Async, {}, {}},
      {"detect_gee_tasks_cmd", Mode::Async, {"payload"}, {"database"}},
      {"list_cached_gee_tasks_cmd", Mode::Async, {"payload"}, {"database"}},
      {"detect_billing_accounts_cmd", Mode::Async, {"payload"}, {}},
      {"detect_gee_project_members_cmd", Mode::Async, {"payload"}, {}},
      {"create_gee_project_cmd", Mode::Async, {"payload"}, {"app", "settings", "tasks"}},
      {"check_gee_project_registration_cmd", Mode::Async, {"payload"}, {}},
      {"get_gee_project_status_cmd", Mode::Async, {"payload"}, {}},
      {"delete_gee_project_cmd", Mode::Async, {"payload"}, {"app", "tasks"}},
  };
  return surface;
}

std::string context_name(Context context) {
  switch (context) {
    case Context::App: return "app";
    case Context::Settings: return "settings";
    case Context::Database: return "database";
    case Context::Tasks: return "tasks";
  }
  // Reached only by a value without a case above. No expected list contains "?", so a new context
  // fails the comparison until it gets a name here; leaving out a default case lets the compiler
  // warn about it too.
  return "?";
}

TEST(CommandList, EveryRegisteredCommandMatchesTheCommandSurface) {
  const auto table = build_command_list();
  const auto& surface = command_surface();
  // Guards the list itself: an entry lost or doubled by an edit here would otherwise go unnoticed,
  // because a command missing from the table alone does not fail the test.
  ASSERT_EQ(surface.size(), 60u);

  std::vector<std::string> still_to_come;
  // Advances only for commands that are found. If the list has A, B, C and the table A, C, then B
  // is noted as still to come and C is expected at position 1.
  std::size_t next_registered = 0;
  for (const auto& expected : surface) {
    SCOPED_TRACE(expected.name);
    const CommandEntry* entry = table->find(expected.name);
    // A listed command that is not registered is collected and printed at the end, not counted as
    // a failure.
    if (entry == nullptr) {
      still_to_come.push_back(expected.name);
      continue;
    }
    // Registration follows the surface's order.
    ASSERT_LT(next_registered, table->entries().size());
    EXPECT_EQ(table->entries()[next_registered++].name, expected.name);
    EXPECT_EQ(entry->mode, expected.mode);

    std::vector<std::string> keys;
    std::vector<std::string> receives;
    // A parameter either names a context that the program supplies or a key that the page must
    // send; this splits the two so that each can be compared with its own list.
    for (const auto& param : entry->params) {
      if (param.injected) {
        receives.push_back(context_name(*param.injected));
      } else {
        keys.push_back(param.key);
      }
    }
    EXPECT_EQ(keys, expected.keys);
    // Both sides are sorted because the position of a context among the parameters makes no
    // difference to the page. The expected list is const and shared, so a copy is sorted.
    std::sort(receives.begin(), receives.end());
    auto expected_receives = expected.receives;
    std::sort(expected_receives.begin(), expected_receives.end());
    EXPECT_EQ(receives, expected_receives);
  }
  // Nothing outside the surface is registered.
  EXPECT_EQ(next_registered, table->entries().size());
  std::cout << "commands still to come (" << still_to_come.size() << "):";
  for (const auto& name : still_to_come) std::cout << ' ' << name;
  std::cout << '\n';
}

// `args` is the raw JSON text of the request. `answer` is the JSON text that comes back, so a
// plain string keeps its quotes; for a row with `ok` false it is the error.
struct RegisteredCase {
  const char* command;
  const char* args;
  bool ok;
  std::string answer;
};

// A headless shell whose page requests reach the command table once started.
class BridgedCommands : public ::testing::Test {
 protected:
  // Requests are answered only after this. State that a command needs is put into `app`
  // beforehand, as the settings test does.
  void start() {
    shell::ShellHooks hooks;
    hooks.on_request = make_request_handler(build_command_list(), app);
    shell.start(std::move(hooks));
  }

  shell::headless::HeadlessShell shell;
  // Declared after the shell it is built from: members are initialised in this order and destroyed
  // in reverse, so the handle does not outlive the shell.
  shell::AppHandle app{shell};
};

TEST_F(BridgedCommands, RegisteredCommandsAnswerThroughTheBridge) {
  start();

  // Three rules show in these rows: unknown keys in the arguments are ignored, a missing key or
  // missing state is reported with the command's name, and a blank title is answered with null,
  // not an error. The version text has to follow the program's version, and only one row may open
  // the log folder, since the calls are counted afterwards.
  const RegisteredCase cases[] = {
      {"get_app_version", "{}", true, R"("0.4.1-beta.1")"},
      {"get_app_version", R"({"any":"thing"})", true, R"("0.4.1-beta.1")"},
      {"take_pending_open_vqt_paths", "{}", true, "[]"},
      {"get_app_version_cmd", "{}", false, R"("Command get_app_version_cmd not found")"},
      {"get_settings", "{}", false, R"("state not managed for field `state` on command `get_settings`")"},
      {"report_frontend_error", "{}", false,
       R"("invalid args `payload` for command `report_frontend_error`: command report_frontend_error missing required key payload")"},
      {"report_frontend_error", R"({"payload":{"message":"boom"}})", true, "null"},
      {"open_log_dir", "{}", true, support::dump_compact(logs::app_log_dir().string())},
      {"show_system_notification", R"({"title":"t"})", false,
       R"("invalid args `body` for command `show_system_notification`: command show_system_notification missing required key body")"},
      {"show_system_notification", R"({"title":"  ","body":"b"})", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto answer = shell.invoke_and_wait(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.payload_json, c.answer);
  }
  // The log folder went to the shell's opener.
  const auto opened = shell.opener_calls();
  // Exactly one call for the single open_log_dir row, so no other command in the table may use the
  // opener.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].path, logs::app_log_dir());
}

TEST_F(BridgedCommands, CommandsReachTheShellsOwnServices) {
  start();

  // The failure is set after the start, and its text comes back inside the command's message.
  shell.set_opener_failure("no file manager");
  const auto opened = shell.invoke_and_wait("open_log_dir");
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.payload_json,
            R"({"code":"INTERNAL_ERROR","message":"无法打开日志目录: no file manager","success":false})");

  // The blanks around both texts are there on purpose: " Done " has to be posted as "Done" and
  // "all " as "all".
  const auto shown = shell.invoke_and_wait("show_system_notification", R"({"title":" Done ","body":"all "})");
  EXPECT_TRUE(shown.ok) << shown.payload_json;
  const auto posted = shell.posted_notifications();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].summary, "Done");
  EXPECT_EQ(posted[0].body, "all");

  // A centre that cannot post falls back to the desktop's notification service, whose absence is
  // the command's error.
  shell.set_notification_script({.post = tl::unexpected(std::string("offline"))});
  // Has to live until the request below is answered, so that the fallback meets this test's
  // service, which does not serve, and not one that the desktop may offer.
  const testing::FakeNotificationService no_service(false);
  const auto fallback = shell.invoke_and_wait("show_system_notification", R"({"title":"Again","body":""})");
  EXPECT_FALSE(fallback.ok);
  // Only the beginning is compared: what follows is the detail of the failed call.
  EXPECT_TRUE(fallback.payload_json.starts_with(R"({"code":"INTERNAL_ERROR","message":"系统通知失败: )"))
      << fallback.payload_json;
}

TEST_F(BridgedCommands, SettingsCommandsWorkOnTheInjectedState) {
  const auto folder = shell.app_config_dir();
  ASSERT_TRUE(folder);
  auto settings = config::GlobalConfigState::init(config::ConfigFolder(*folder));
  ASSERT_TRUE(settings);
  // Without this state the commands below would answer with the "state not managed" error that the
  // table of cases expects for get_settings.
  app.manage(std::shared_ptr<config::GlobalConfigState>(std::move(*settings)));
  start();

  // The additional key beside `patch` must not make the request fail.
  const auto patched = shell.invoke_and_wait("patch_settings", R"({"patch":{"language":"zh-CN"},"extra":true})");
  ASSERT_TRUE(patched.ok) << patched.payload_json;
  // Reading the language back through two other commands shows that they work on the same state
  // that the patch changed, not on copies of their own.
  const auto read = shell.invoke_and_wait("get_settings");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(support::parse_json(read.payload_json)->at("language"), "zh-CN");
  const auto context = shell.invoke_and_wait("get_startup_context");
  ASSERT_TRUE(context.ok);
  EXPECT_EQ(support::parse_json(context.payload_json)->at("language"), "zh-CN");
}

}  // namespace
}  // namespace tessellar::lib
