/*
 * Pairs the JSON keys of a stored template with its members: camelCase in the text, such as
 * pythonVersion, and snake_case in C++.
 */
#include "db/conda/stored_custom_template.hpp"

#include "support/json_record.hpp"

TESSELLAR_JSON_RECORD(tessellar::conda::StoredCustomTemplate, field("id", &R::id), field("name", &R::name),
                      field("description", &R::description), field("pythonVersion", &R::python_version),
                      field("packageNames", &R::package_names), field("names", &R::names),
                      field("descriptions", &R::descriptions));
