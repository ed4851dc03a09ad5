/*
 * Builds sample bundle data from the inside outwards: an environment entry embeds a rendered
 * manifest, a template entry embeds a rendered template file, and a test can put such entries into
 * a migration document and render that to text. Names and ids come from the caller while nearly
 * everything else is a fixed value, so tests can compare against known fields. The functions share
 * no state.
 */
#include "support_lib/bundle_samples.hpp"
#include "support/build_platform.hpp"

#include <gtest/gtest.h>

#include "services/dashboard/conda/manifests/portable_env_manifest.hpp"
#include "services/dashboard/conda/templates/vqt_file.hpp"

namespace tessellar::testing {

// Starts with python 3.11 and appends each package at version 1.0, without looking for duplicates.
// An empty list therefore gives a manifest with python alone.
std::string manifest_text(const std::string& name, const std::vector<std::string>& packages) {
  // The platform is the one this build reports, so the sample counts as native wherever the tests
  // are compiled.
  conda::PortableEnvManifest manifest{
      .name = name,
      .channels = {"conda-forge"},
      .dependencies = {{"python", "3.11"}},
      .pip_dependencies = {},
      .source_platform = std::string(support::kCondaPlatform),
      .python_version = "3.11",
      .requested_only = true,
  };
  for (const auto& package : packages) manifest.dependencies.push_back({package, "1.0"});
  return conda::render_environment_yml_inner(manifest, false);
}

std::string template_file_text(const std::string& id, const std::vector<std::string>& packages) {
  return conda::render_vqt_text({
      .generated_by = "Tessellar",
      .export_format = 1,
      .kind = "conda-template",
      .exported_at = "1700000000",
      .template_body =
          {
              .id = id,
              .name = "Geo " + id,
              .description = "Vector work",
              .names = std::nullopt,
              .descriptions = std::nullopt,
              .python_version = "3.11",
              .is_custom = true,
              .package_names = packages,
          },
  });
}

changing::VqnEnvironmentEntry environment_entry(const std::string& name) {
  // The count is written by hand and has to agree with the default manifest: python plus gdal
  // makes 2. Changing the default packages means changing it too.
  return {
      .env_name = name,
      .yaml = manifest_text(name),
      .source_platform = std::string(support::kCondaPlatform),
      .package_count = 2,
      .channels = {"conda-forge"},
      .requested_only = true,
  };
}

changing::VqnTemplateEntry template_entry(const std::string& id) {
  // Here the count is 1, because a template keeps python in python_version and lists only gdal as
  // a package.
  return {
      .template_id = id,
      .template_name = "Geo " + id,
      .content = template_file_text(id),
      .package_count = 1,
      .python_version = "3.11",
      .is_custom = true,
  };
}

db::gee::GeeTaskMigrationRow task_row(const std::string& project_id, const std::string& operation_id) {
  // The name repeats both ids: "p" and "op" give "projects/p/operations/op". The seen and synced
  // times rise by 1000 ms each, so a test can tell the three fields apart.
  return {
      .project_id = project_id,
      .operation_id = operation_id,
      .name = "projects/" + project_id + "/operations/" + operation_id,
      .description = "export",
      .task_type = "EXPORT_IMAGE",
      .state = "SUCCEEDED",
      .state_raw = "SUCCEEDED",
      .progress = 1.0,
      .done = true,
      .create_time = "2024-05-01T10:00:00Z",
      .update_time = std::nullopt,
      .start_time = std::nullopt,
      .end_time = std::nullopt,
      .batch_eecu_usage_seconds = 12.5,
      .destination_uris_json = R"(["gs://bucket/a.tif"])",
      .error_code = std::nullopt,
      .error_message = std::nullopt,
      .account = "user@example.com",
      .first_seen_at_ms = 1700000000000,
      .last_seen_at_ms = 1700000001000,
      .last_synced_at_ms = 1700000002000,
      .archived_at_ms = std::nullopt,
      .raw_payload_json = R"({"name":"op"})",
  };
}

// Passing nullopt gives a document that names no source machine.
changing::VqnDocument migration_document(std::optional<std::string> machine) {
  return {
      .generated_by = "Tessellar",
      .export_format = 1,
      .kind = "device-migration",
      .exported_at = "1700000000",
      .source_machine_id = std::move(machine),
      .environments = {},
      .templates = {},
      .gee_tasks = {},
  };
}

std::string bundle_text(const changing::VqnDocument& document) {
  auto text = changing::render_vqn_file(document);
  // EXPECT_TRUE records the failure and carries on, so the next line must not dereference a failed
  // result; the caller gets an empty string instead.
  EXPECT_TRUE(text) << text.error().detail;
  return text ? *text : std::string();
}

std::string with_crlf(std::string_view text) {
  std::string out;
  // Each LF grows into two characters, so "a\nb" goes from 3 to 4. A CR already in the text is
  // kept, so the input should have bare LF endings.
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace tessellar::testing
