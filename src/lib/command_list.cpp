#include "lib/command_list.hpp"

#include "commands/app_info.hpp"
#include "config/global_config_state.hpp"
#include "config/settings_commands.hpp"
#include "lifecycle/open_files.hpp"

namespace tessellar::lib {
namespace {

constexpr auto settings_state(std::string_view name) {
  return state_param<config::GlobalConfigState>(name, Context::Settings);
}

}  // namespace

std::shared_ptr<const CommandTable> build_command_list() {
  return std::make_shared<const CommandTable>(std::vector<CommandEntry>{
      command("get_log_dir", Mode::Sync, params(), commands::get_log_dir),
      command("get_app_version", Mode::Sync, params(), commands::get_app_version),
      command("get_settings", Mode::Sync, params(settings_state("state")),
              [](const config::GlobalConfigState& state) { return config::get_settings(state); }),
      command("take_pending_open_vqt_paths", Mode::Sync, params(), lifecycle::take_pending_open_vqt_paths),
  });
}

}  // namespace tessellar::lib
