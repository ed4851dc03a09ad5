#include "db/conda/stored_custom_template.hpp"

#include "support/json_record.hpp"

template <>
struct tessellar::support::JsonRecord<tessellar::conda::StoredCustomTemplate> {
  using R = tessellar::conda::StoredCustomTemplate;
  static constexpr std::string_view name = "StoredCustomTemplate";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("description", &R::description),
      field("pythonVersion", &R::python_version),
      field("packageNames", &R::package_names),
      field("names", &R::names),
      field("descriptions", &R::descriptions),
  };
};

namespace tessellar::support {

template struct OutOfLineCodec<conda::StoredCustomTemplate>;

}  // namespace tessellar::support
