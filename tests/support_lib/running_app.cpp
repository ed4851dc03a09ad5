/*
 * Runs the whole application with a headless shell on a second thread, while the test's thread
 * watches it by polling shell_. Ownership of the shell goes to the application; the pointer kept
 * here serves to look at it and to ask for the exit. status_ is written by the second thread and
 * read after the join, which makes it visible. The free functions read and write settings and read
 * the log from the test's side.
 */
#include "support_lib/running_app.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config/manager.hpp"
#include "logs/log_files.hpp"
#include "logs/logger.hpp"
#include "shell/app_folders.hpp"
#include "stand-ins/standin_variables.hpp"

namespace tessellar::testing {
namespace {

// Made anew for each call, so the config folder is looked up again each time; either failure
// throws.
config::ConfigManager settings_manager() {
  auto folder = shell::application_config_folder();
  if (!folder) throw std::runtime_error(folder.error().message);
  auto manager = config::new_config_manager(*folder);
  if (!manager) throw std::runtime_error(manager.error().detail);
  return *manager;
}

// Every stand-in variable exists before the application's threads start, empty where the test
// set none: one the test sets later replaces a value in place, where adding a variable could move
// the environment array those threads are reading.
void give_every_standin_variable_its_place() {
  for (const auto name : standin::kVariables) ::setenv(std::string(name).c_str(), "", 0);
}

}  // namespace

RunningApp::RunningApp(shell::headless::HeadlessOptions options) {
  give_every_standin_variable_its_place();
  auto owned = std::make_unique<shell::headless::HeadlessShell>(std::move(options));
  // Taken before owned moves into the thread. Moving the unique_ptr leaves the shell itself where
  // it is, so the pointer stays good.
  shell_ = owned.get();
  // mutable, because build moves owned out of this closure; it can hand over the shell once, and a
  // second call would give null.
  runner_ = std::thread([this, owned = std::move(owned)]() mutable {
    lib::ShellBuilder build = [&owned]() -> shell::ShellResult<std::unique_ptr<shell::Shell>> {
      return std::unique_ptr<shell::Shell>(std::move(owned));
    };
    status_ = lib::run_with_shell(build, lib::StartupServices{});
  });
}

RunningApp::~RunningApp() { stop(); }

void RunningApp::wait_until_shown() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto main = shell_->window_snapshot("main"); main && main->visible) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("the main window was never shown");
}

// Returns what has been sent by the deadline, which may be fewer than count or more, so the caller
// checks the size. A count of 0 returns at once.
std::vector<shell::headless::EmittedEvent> RunningApp::wait_for_events(std::string_view event, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto sent = shell_->events_named(event);
  while (sent.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sent = shell_->events_named(event);
  }
  return sent;
}

int RunningApp::wait_until_ended() {
  // Asks for no exit, so this blocks until the application ends by itself.
  if (runner_.joinable()) runner_.join();
  return status_;
}

int RunningApp::stop() {
  // After a join the thread is no longer joinable, so a later stop(), such as the destructor's,
  // sends no second exit and just returns the status.
  if (runner_.joinable()) {
    shell_->exit(0);
    runner_.join();
  }
  return status_;
}

void store_settings(const config::AppSettings& settings) {
  auto saved = config::save_settings(settings_manager(), settings);
  if (!saved) throw std::runtime_error(saved.error().detail);
}

config::AppSettings stored_settings() {
  auto loaded = config::load_settings(settings_manager());
  if (!loaded) throw std::runtime_error(loaded.error().detail);
  return *loaded;
}

std::string read_log_file() {
  // Flushed first, so that the file holds what was logged up to this call.
  logs::flush();
  std::stringstream text;
  text << std::ifstream(logs::app_log_dir() / logs::kCurrentLogName).rdbuf();
  return text.str();
}

}  // namespace tessellar::testing
