/*
 * Binds the page's requests about disks, GPUs, conda environments and conda templates to the C++
 * functions that answer them. Calling the function only builds descriptions; a body runs later,
 * once the dispatcher has matched a request's name and called that entry's `serve`. Each row pairs
 * the name with the parameters to supply and the function that takes them. The rows hold no state
 * of their own: the database, the settings and the task registry are looked up through the
 * application handle on each request.
 */
#include "lib/command_rows/rows.hpp"

#include "services/dashboard/conda/commands.hpp"
#include "services/dashboard/cuda/commands.hpp"

namespace tessellar::lib {

// The declared parameters of a row must follow the order of the body's own, because `serve` passes
// them by position. States are found by type, so the labels "state" and "db" both lead to the one
// DbState and show only in the entry's description and in refusal texts. An `arg` label matters
// more: it becomes the key the page must send, and "args" and "payload", having no underscore, are
// used as written.
std::vector<CommandEntry> environment_rows() {
  // No row is wrapped in `off_ui_thread`, so each request becomes a pool task of its own, and a
  // create and a delete sent one after the other may overlap or finish in either order. Supplying
  // stops at the first failure: when `import_conda_template_cmd` finds no database state, its
  // payload is never decoded. `scan_gpus_cmd` declares no parameter, so a body that is not valid
  // JSON does not stop it. The braces copy the entries into the vector, so an entry must stay
  // copyable.
  return {
      command("scan_disks_cmd", Mode::Async, params(database_state("state")), conda::scan_disks_cmd),
      command("scan_gpus_cmd", Mode::Async, params(), cuda::scan_gpus_cmd),

      command("scan_conda_environments_cmd", Mode::Async,
              params(database_state("state"), arg<conda::ScanCondaArgs>("args")), conda::scan_conda_environments_cmd),
      command("load_conda_env_cache_cmd", Mode::Async,
              params(database_state("state"), arg<conda::ScanCondaArgs>("args")), conda::load_conda_env_cache_cmd),
      command("revalidate_conda_env_cache_cmd", Mode::Async,
              params(database_state("state"), arg<conda::ScanCondaArgs>("args")),
              conda::revalidate_conda_env_cache_cmd),
      command("detect_activated_conda_cmd", Mode::Async,
              params(settings_state("config"), arg<conda::DetectActivatedCondaArgs>("args")),
              conda::detect_activated_conda_cmd),
      command("activate_conda_environment_cmd", Mode::Async,
              params(settings_state("config"), arg<conda::ActivateEnvPayload>("payload")),
              conda::activate_conda_environment_cmd),
      command("deactivate_conda_environment_cmd", Mode::Async,
              params(settings_state("config"), arg<conda::DeactivateEnvPayload>("payload")),
              conda::deactivate_conda_environment_cmd),
      command("create_conda_environment_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::CreateEnvPayload>("payload")),
              conda::create_conda_environment_cmd),
      command("create_conda_and_env_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::CreateCondaAndEnvPayload>("payload")),
              conda::create_conda_and_env_cmd),
      command("add_conda_packages_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::AddPackagesPayload>("payload")),
              conda::add_conda_packages_cmd),
      command("delete_conda_environment_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::DeleteEnvPayload>("payload")),
              conda::delete_conda_environment_cmd),
      command("export_conda_environment_cmd", Mode::Async,
              params(opener_param(), arg<conda::ExportEnvPayload>("payload")), conda::export_conda_environment_cmd),
      command("parse_conda_environment_yml_cmd", Mode::Async, params(arg<conda::ParseEnvYmlPayload>("payload")),
              conda::parse_conda_environment_yml_cmd),
      command("import_conda_environment_cmd", Mode::Async,
              params(app_param(), task_registry("registry"), arg<conda::ImportEnvPayload>("payload")),
              conda::import_conda_environment_cmd),

      command("list_conda_templates_cmd", Mode::Async,
              params(app_param(), database_state("db"), arg<conda::ListCondaTemplatesPayload>("payload")),
              conda::list_conda_templates_cmd),
      command("create_conda_template_cmd", Mode::Async,
              params(database_state("db"), arg<conda::CreateCondaTemplatePayload>("payload")),
              conda::create_conda_template_cmd),
      command("update_conda_template_cmd", Mode::Async,
              params(database_state("db"), arg<conda::UpdateCondaTemplatePayload>("payload")),
              conda::update_conda_template_cmd),
      command("delete_conda_template_cmd", Mode::Async,
              params(database_state("db"), arg<conda::DeleteCondaTemplatePayload>("payload")),
              conda::delete_conda_template_cmd),
      command("export_conda_template_cmd", Mode::Async,
              params(database_state("db"), opener_param(), arg<conda::ExportCondaTemplatePayload>("payload")),
              conda::export_conda_template_cmd),
      command("parse_conda_template_vqt_cmd", Mode::Async, params(arg<conda::ParseVqtPayload>("payload")),
              conda::parse_conda_template_vqt_cmd),
      command("import_conda_template_cmd", Mode::Async,
              params(database_state("db"), arg<conda::ImportVqtPayload>("payload")), conda::import_conda_template_cmd),
      command("search_geo_packages_cmd", Mode::Async, params(arg<conda::SearchGeoPackagesPayload>("payload")),
              conda::search_geo_packages_cmd),

  };
}

}  // namespace tessellar::lib
