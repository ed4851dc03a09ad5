/*
 * Builds lab bundles for tests from fixed sample values. A template name becomes an id and a
 * rendered template text, which together make one entry; an environment entry takes its YAML from
 * the caller. Lists of both go into one document that is rendered to text, with a constant export
 * time so that the result does not follow the clock.
 */
#include "support_lib/lab_bundles.hpp"
#include "support/build_platform.hpp"

#include <functional>
#include <stdexcept>

#include "services/dashboard/conda/templates/vqt_file.hpp"

namespace tessellar::testing {

namespace {

// Ids allow ASCII letters, digits, dashes and underscores only.
std::string template_id(const std::string& name) {
  // Hashing lets a name hold spaces or other characters an id may not: the result is the prefix
  // and decimal digits. Equal names give equal ids.
  return "custom-lab-" + std::to_string(std::hash<std::string>{}(name));
}

std::string named_template_text(const std::string& name) {
  conda::VqtDocument document;
  document.generated_by = std::string(conda::kVqtGeneratedBy);
  document.export_format = conda::kVqtFormatVersion;
  document.kind = std::string(conda::kVqtKind);
  document.exported_at = "1700000000";
  document.template_body.id = template_id(name);
  document.template_body.name = name;
  document.template_body.description = "Shared by the lab";
  document.template_body.python_version = "3.11";
  document.template_body.is_custom = true;
  document.template_body.package_names = {"gdal"};
  return conda::render_vqt_text(document);
}

}  // namespace

changing::VqnTemplateEntry named_template_entry(const std::string& name) {
  // The entry's id and the one inside its text both come from template_id(name), so they agree.
  return {template_id(name), name, named_template_text(name), 1, "3.11", true};
}

changing::VqnEnvironmentEntry lab_environment_entry(const std::string& env_name, std::string yaml) {
  return {env_name, std::move(yaml), std::string(support::kCondaPlatform), 2, {"conda-forge"}, true};
}

std::string lab_bundle_text(const std::vector<changing::VqnEnvironmentEntry>& environments,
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
  // A refused render throws, so a test cannot go on with an empty bundle.
  if (!text) throw std::runtime_error(text.error().detail);
  return *text;
}

}  // namespace tessellar::testing
