#pragma once

#include <string>
#include <vector>

#include "services/changing/vqn_file.hpp"

namespace tessellar::testing {

// A custom template's file text, as an export writes it.
std::string template_file_text(const std::string& name, const std::vector<std::string>& packages = {"gdal"});

changing::VqnTemplateEntry template_entry(const std::string& name);

// The portable manifest of an environment `name` with python 3.11 and numpy from conda-forge.
std::string environment_manifest(const std::string& name);

changing::VqnEnvironmentEntry environment_entry(const std::string& env_name, std::string yaml);

// The rendered bundle of that kind holding the entries.
std::string bundle_text(const std::vector<changing::VqnEnvironmentEntry>& environments,
                        const std::vector<changing::VqnTemplateEntry>& templates,
                        std::string_view kind = changing::kLabBundleKind);

}  // namespace tessellar::testing
