/*
 * Converts JSON to StoredCustomTemplate and checks that camelCase keys are read and that a value
 * of the wrong type is refused under the record's name.
 */
#include "db/conda/stored_custom_template.hpp"

#include <gtest/gtest.h>

#include "support/json_record.hpp"
#include "support/json_text.hpp"

namespace tessellar::conda {
namespace {

TEST(StoredCustomTemplateJson, ReadsTheLegacyFileFormWithOptionalMaps) {
  // "descriptions" is left out on purpose: a missing map reads as nullopt and is not an error.
  auto read = support::read_json<StoredCustomTemplate>(
      R"({"id":"custom-geo-1","name":"Geo","description":"d","pythonVersion":"3.11","packageNames":["gdal"],)"
      R"("names":{"zh-CN":"地理","en-US":"Geo"}})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->id, "custom-geo-1");
  EXPECT_EQ(read->package_names, (std::vector<std::string>{"gdal"}));
  EXPECT_EQ(read->names, (LocaleMap{{"en-US", "Geo"}, {"zh-CN", "地理"}}));
  EXPECT_EQ(read->descriptions, std::nullopt);
}

TEST(StoredCustomTemplateJson, RefusesAValueThatIsNotAnObjectNamingTheRecord) {
  // Starts from a ready JSON value, so the refusal comes from the conversion and not from parsing.
  auto read = support::from_json<StoredCustomTemplate>(support::Json("custom"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), R"(invalid type: string "custom", expected struct StoredCustomTemplate)");
}

}  // namespace
}  // namespace tessellar::conda
