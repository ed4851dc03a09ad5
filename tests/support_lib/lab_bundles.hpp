#pragma once

#include <string>
#include <vector>

#include "services/changing/vqn_file.hpp"
#include "support_lib/bundle_samples.hpp"

namespace tessellar::testing {

// A custom template entry whose template is named `name`.
changing::VqnTemplateEntry named_template_entry(const std::string& name);

changing::VqnEnvironmentEntry lab_environment_entry(const std::string& env_name, std::string yaml);

// The rendered bundle of that kind holding the entries.
std::string lab_bundle_text(const std::vector<changing::VqnEnvironmentEntry>& environments,
                            const std::vector<changing::VqnTemplateEntry>& templates,
                            std::string_view kind = changing::kLabBundleKind);

}  // namespace tessellar::testing
