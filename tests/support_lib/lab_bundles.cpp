#include "support_lib/lab_bundles.hpp"

#include <stdexcept>

#include "services/dashboard/conda/portable_env_manifest.hpp"
#include "services/dashboard/conda/vqt_file.hpp"

namespace tessellar::testing {

std::string template_file_text(const std::string& name, const std::vector<std::string>& packages) {
  conda::VqtDocument document;
  document.generated_by = std::string(conda::kVqtGeneratedBy);
  document.export_format = conda::kVqtFormatVersion;
  document.kind = std::string(conda::kVqtKind);
  document.exported_at = "1700000000";
  document.template_body.id = "custom-" + name;
  document.template_body.name = name;
  document.template_body.description = "Shared by the lab";
  document.template_body.python_version = "3.11";
  document.template_body.is_custom = true;
  document.template_body.package_names = packages;
  return conda::render_vqt_text(document);
}

changing::VqnTemplateEntry template_entry(const std::string& name) {
  return {"custom-" + name, name, template_file_text(name), 1, "3.11", true};
}

std::string environment_manifest(const std::string& name) {
  conda::PortableEnvManifest manifest;
  manifest.name = name;
  manifest.channels = {"conda-forge"};
  manifest.dependencies = {{"python", "3.11"}, {"numpy", "1.26.4"}};
  manifest.source_platform = "osx-64";
  manifest.requested_only = true;
  return conda::render_environment_yml_inner(manifest, true);
}

changing::VqnEnvironmentEntry environment_entry(const std::string& env_name, std::string yaml) {
  return {env_name, std::move(yaml), "osx-64", 2, {"conda-forge"}, true};
}

std::string bundle_text(const std::vector<changing::VqnEnvironmentEntry>& environments,
                        const std::vector<changing::VqnTemplateEntry>& templates, std::string_view kind) {
  changing::VqnDocument document;
  document.generated_by = std::string(changing::kVqnGeneratedBy);
  document.export_format = changing::kVqnFormatVersion;
  document.kind = std::string(kind);
  document.exported_at = "1700000000";
  document.source_machine_id = "lab-admin-mac";
  document.environments = environments;
  document.templates = templates;
  auto text = changing::render_vqn_file(document);
  if (!text) throw std::runtime_error(text.error().detail);
  return *text;
}

}  // namespace tessellar::testing
