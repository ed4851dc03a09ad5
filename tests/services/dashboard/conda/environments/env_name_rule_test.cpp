/*
 * Puts a table of requested names through validate_env_name, one call per operation, and compares
 * each outcome as a single text: the name to use, or the full refusal message. The operations
 * share one function but not one rule, so a row shows where they part. Create, Import, Delete and
 * Activate apply the short length limit, while Export takes a much longer name and characters that
 * the others refuse.
 */
#include "services/dashboard/conda/environments/env_name_rule.hpp"

#include <gtest/gtest.h>

#include "support_lib/result_text.hpp"

namespace tessellar::conda {
namespace {

std::string refused(const std::string& detail) { return "Conda 环境状态异常。详情: " + detail; }

// One row per requested name, one column per operation.
TEST(EnvNameRule, EveryOperation) {
  // Rows are filled by position, so a field moved or added here shifts the expected text of the
  // rows below.
  struct Case {
    std::string requested;
    std::string create;
    std::string import;
    std::string remove;
    std::string activate;
    std::string exported;
  };
  const std::string empty = refused("环境名称不能为空");
  // The limit counts bytes: the ten letters of "abcdefghij" pass and the eleven of "abcdefghijk"
  // do not.
  const std::string too_long = refused("环境名称过长，请控制在 10 个字符以内");
  const std::string charset = refused("环境名称仅允许英文字母、数字和下划线");
  // Activate words this refusal differently from the other operations, hence a second constant.
  const std::string activate_charset = refused("环境名称仅允许字母、数字和下划线");
  const std::string digit = refused("环境名称不能以数字开头");
  const std::string reserved = refused("不能使用保留环境名");
  const std::string built_in = refused("不能删除应用内置环境");
  const std::string not_activated = refused("不能激活应用内置或 base 环境，请选择私有用户环境");
  const std::string not_exported = refused("不能导出应用内置或 base 环境");
  // One byte over what Export takes: 64 letters come back unchanged, 65 are refused with a shorter
  // message that names no limit.
  const std::string sixty_five(65, 'g');
  // Surrounding blanks and tabs are trimmed before the checks, so " \t geo_1  " yields "geo_1" and
  // a name of blanks counts as empty. Reserved names match by exact case: "env" is refused by four
  // operations, "ENV" by none.
  const Case cases[] = {
      {" \t geo_1  ", "geo_1", "geo_1", "geo_1", "geo_1", "geo_1"},
      {"abcdefghij", "abcdefghij", "abcdefghij", "abcdefghij", "abcdefghij", "abcdefghij"},
      {"   ", empty, empty, empty, empty, empty},
      {"abcdefghijk", too_long, too_long, too_long, too_long, "abcdefghijk"},
      // 12 bytes: the length is refused before the characters.
      {"地理数据", too_long, too_long, too_long, too_long, "地理数据"},
      {"地理", charset, charset, charset, activate_charset, "地理"},
      {"geo-data", charset, charset, charset, activate_charset, "geo-data"},
      {"9lives", digit, digit, digit, digit, "9lives"},
      {"env", "env", reserved, built_in, not_activated, not_exported},
      {"tessellar", "tessellar", reserved, built_in, not_activated, not_exported},
      {"base", "base", reserved, "base", not_activated, not_exported},
      {"ENV", "ENV", "ENV", "ENV", "ENV", "ENV"},
      {std::string(64, 'g'), too_long, too_long, too_long, too_long, std::string(64, 'g')},
      {sixty_five, too_long, too_long, too_long, too_long, refused("环境名称过长")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(testing::outcome_text(validate_env_name(c.requested, EnvOperation::Create)), c.create);
    EXPECT_EQ(testing::outcome_text(validate_env_name(c.requested, EnvOperation::Import)), c.import);
    EXPECT_EQ(testing::outcome_text(validate_env_name(c.requested, EnvOperation::Delete)), c.remove);
    EXPECT_EQ(testing::outcome_text(validate_env_name(c.requested, EnvOperation::Activate)), c.activate);
    EXPECT_EQ(testing::outcome_text(validate_env_name(c.requested, EnvOperation::Export)), c.exported);
  }
}

}  // namespace
}  // namespace tessellar::conda
