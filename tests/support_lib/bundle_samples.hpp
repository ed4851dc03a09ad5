#pragma once

// Valid pieces of migration bundles, built with the real manifest and template writers.

#include <string>
#include <string_view>
#include <vector>

#include "services/changing/vqn_file.hpp"

namespace tessellar::testing {

// A portable manifest of `name` with python and the packages.
std::string manifest_text(const std::string& name, const std::vector<std::string>& packages = {"gdal"});

// A custom template file of `id` holding the packages.
std::string template_file_text(const std::string& id, const std::vector<std::string>& packages = {"gdal"});

// An environment entry whose manifest is manifest_text(name) with python and gdal.
changing::VqnEnvironmentEntry environment_entry(const std::string& name);

// A custom template entry with template_file_text(id).
changing::VqnTemplateEntry template_entry(const std::string& id);

// A finished task row of the project.
db::gee::GeeTaskMigrationRow task_row(const std::string& project_id, const std::string& operation_id);

// A migration document stamped 1700000000 from `machine`, without entries.
changing::VqnDocument migration_document(std::optional<std::string> machine = "other-machine");

// The document rendered; a test failure when it does not render.
std::string bundle_text(const changing::VqnDocument& document);

// The text with every line ending as CR LF.
std::string with_crlf(std::string_view text);

}  // namespace tessellar::testing
