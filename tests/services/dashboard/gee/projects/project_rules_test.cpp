/*
 * Table-driven tests for the rules that check and normalise the input of a project creation before
 * any request is made. The project id, display name, purpose label, billing id, API list and role
 * list are tried on their own first. Then come `validate_create_payload`, which applies such rules
 * to a whole payload, and the decoding of that payload from JSON. A row pairs an input with its
 * exact outcome, and success and refusal are often folded into one string, so the wording of the
 * refusals is under test too. Where warnings matter, a log capture is opened for the row.
 */
#include "services/dashboard/gee/projects/project_rules.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/dashboard/gee/google/google_json_sender.hpp"
#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support_lib/captured_log.hpp"

namespace tessellar::gee::add_projects {
namespace {

// Folds both outcomes into one string so that a single table column can expect either. The `ok:`
// prefix keeps an accepted id from passing for a refusal text.
std::string refusal_or_id(const error::Result<std::string>& result) {
  return result ? "ok:" + *result : result.error().detail;
}

// The length limits are tried on both sides: 6 and 30 characters pass, 5 and 31 do not. Blanks
// around the id are dropped before the check, yet a refusal quotes the input as given, as `
// undefined ` shows. Reserved words match anywhere inside the id (`annulled-1` holds `null`). With
// two of them the order of the rules decides, not the position: `ssl-googler` is refused for
// `google`.
TEST(NewProjectId, IsTrimmedOrRefusedForTheFirstRuleItBreaks) {
  // Length, first letter, character set and trailing hyphen share this one ending, so a shape
  // refusal does not say which of them was broken.
  const std::string shape = "：须为 6–30 位，小写字母开头，仅含 a-z / 0-9 / `-`，且不以 `-` 结尾";
  const struct {
    std::string given;
    std::string expected;
  } cases[] = {
      {"geo-l1", "ok:geo-l1"},
      {"  geo-lab-1 ", "ok:geo-lab-1"},
      {std::string(30, 'a'), "ok:" + std::string(30, 'a')},
      {"geo-l", "无效的 projectId `geo-l`" + shape},
      {std::string(31, 'a'), "无效的 projectId `" + std::string(31, 'a') + "`" + shape},
      {"1geolab", "无效的 projectId `1geolab`" + shape},
      {"geolab-", "无效的 projectId `geolab-`" + shape},
      {"Geo-lab-1", "无效的 projectId `Geo-lab-1`" + shape},
      {"geo_lab_1", "无效的 projectId `geo_lab_1`" + shape},
      {"my-sslproject", "无效的 projectId `my-sslproject`：包含 Google 保留词 `ssl`，请更换名称后重试"},
      {"annulled-1", "无效的 projectId `annulled-1`：包含 Google 保留词 `null`，请更换名称后重试"},
      {"ssl-googler", "无效的 projectId `ssl-googler`：包含 Google 保留词 `google`，请更换名称后重试"},
      {" undefined ", "无效的 projectId ` undefined `：包含 Google 保留词 `undefined`，请更换名称后重试"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_or_id(validate_project_id(c.given)), c.expected) << c.given;
}

TEST(DisplayNameToSend, IsTheNameItsCleanedFormOrTheProjectId) {
  const struct {
    std::string name;
    std::string sent;
    std::string warning;
  } cases[] = {
      {"Geo Lab 2024", "Geo Lab 2024", ""},
      {"Geo  Lab", "Geo  Lab", ""},
      {"geo_lab", "geo lab", "displayName `geo_lab` 含非法字符，已清洗为 `geo lab`"},
      {"Lab\u3000(one)", "Lab one", "displayName `Lab\u3000(one)` 含非法字符，已清洗为 `Lab one`"},
      {"地图 abc", "geo-lab-1", "displayName `地图 abc` 不符合 CRM v3 字符规则，回退为 projectId=geo-lab-1"},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps the warnings of earlier rows out of the exact comparison
    // below.
    testing::CapturedLog log;
    EXPECT_EQ(crm_display_name(c.name, "geo-lab-1"), c.sent) << c.name;
    const auto warnings = log.messages(kLogTarget);
    // An empty warning column stands for no message at all. The whole list is compared, so a
    // second warning would fail the row as well.
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
  // Three characters are too few and 31 too many, while quotes, apostrophe, hyphen and exclamation
  // mark are allowed.
  EXPECT_FALSE(is_valid_crm_v3_display_name("abc"));
  EXPECT_FALSE(is_valid_crm_v3_display_name(std::string(31, 'a')));
  EXPECT_TRUE(is_valid_crm_v3_display_name("It's \"ok\"-!"));
}

// Letters are lowered, a run of other characters becomes one hyphen, and hyphens at the ends go:
// `--_a-__-b_--` gives `a-b`. A text without usable characters gives an empty value rather than an
// error, and 70 characters are cut to 63, the longest label value Google Cloud takes.
TEST(PurposeLabel, KeepsLowerCaseLettersAndDigitsJoinedBySingleHyphens) {
  EXPECT_EQ(purpose_label_value("noncommercial"), "noncommercial");
  EXPECT_EQ(purpose_label_value("Non Commercial!"), "non-commercial");
  EXPECT_EQ(purpose_label_value("--_a-__-b_--"), "a-b");
  EXPECT_EQ(purpose_label_value("é"), "");
  EXPECT_EQ(purpose_label_value(std::string(70, 'x')), std::string(63, 'x'));
}

// Absent, empty and blank all mean that no billing account was chosen, which is a success. A bare
// `billingAccounts/` is an error instead, because an account was named but its id is missing.
TEST(BillingId, IsOptionalAndLosesItsResourcePrefix) {
  const struct {
    std::optional<std::string> given;
    std::string expected;
  } cases[] = {
      {std::nullopt, "none"},
      {"", "none"},
      {"   ", "none"},
      {"billingAccounts/0A1B-2C", "0A1B-2C"},
      {" 0A1B-2C ", "0A1B-2C"},
      {"billingAccounts/", "结算账号 ID 无效"},
      {"0A1B 2C", "结算账号 ID 含非法字符: 0A1B 2C"},
  };
  for (const auto& c : cases) {
    const auto result = normalize_optional_billing_id(c.given);
    // The result has two layers: a failed outer result yields the refusal, while a successful one
    // may still hold no id, shown as `none`.
    EXPECT_EQ(result ? result->value_or("none") : result.error().detail, c.expected) << c.given.value_or("(absent)");
  }
}

// The result follows the order of the allowed list, not that of the input, and duplicates
// collapse. Earth Engine and storage are added when absent: `aiplatform.googleapis.com` alone
// comes back as three services. Names are compared with their case, so `BigQuery.googleapis.com`
// is refused.
TEST(EnabledApis, AreCompletedToTheFixedOrder) {
  const std::string allowed =
      "earthengine.googleapis.com, storage.googleapis.com, aiplatform.googleapis.com, bigquery.googleapis.com";
  const struct {
    std::vector<std::string> given;
    std::string expected;
  } cases[] = {
      {{}, "enabledApis 不能为空"},
      {{"  "}, "enabledApis 解析后为空"},
      {{"bigquery.googleapis.com", "bigquery.googleapis.com", "earthengine.googleapis.com"},
       "earthengine.googleapis.com storage.googleapis.com bigquery.googleapis.com"},
      {{" aiplatform.googleapis.com "}, "earthengine.googleapis.com storage.googleapis.com aiplatform.googleapis.com"},
      {{"BigQuery.googleapis.com"}, "不支持的 API 服务 `BigQuery.googleapis.com`（允许：" + allowed + "）"},
  };
  for (const auto& c : cases) {
    const auto result = validate_enabled_apis(c.given);
    std::string joined;
    if (result) {
      // Joining with blanks makes order and duplicates visible in one string comparison.
      for (const auto& api : *result) joined += (joined.empty() ? "" : " ") + api;
    }
    EXPECT_EQ(result ? joined : result.error().detail, c.expected);
  }
}

// The consumer role is put in front only when it is absent; in the second row it keeps its second
// place. `roles/earthengine.user` is turned into the writer role before duplicates are removed, so
// the first row ends with one writer role. The mapping minds the case, and
// `roles/EarthEngine.user` passes unchanged.
TEST(RoleList, StartsWithTheConsumerRoleAndMapsTheUnofficialRoleOnce) {
  const std::string consumer = "roles/serviceusage.serviceUsageConsumer";
  const struct {
    std::vector<std::string> given;
    std::vector<std::string> expected;
    int warnings;
  } cases[] = {
      {{" roles/earthengine.user ", "roles/earthengine.writer"}, {consumer, "roles/earthengine.writer"}, 1},
      {{"roles/viewer", consumer, "roles/viewer"}, {"roles/viewer", consumer}, 0},
      {{" ", ""}, {consumer}, 0},
      {{"roles/EarthEngine.user"}, {consumer, "roles/EarthEngine.user"}, 0},
  };
  for (const auto& c : cases) {
    testing::CapturedLog log;
    const auto prepared = prepare_roles(c.given);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().detail;
    EXPECT_EQ(*prepared, c.expected);
    EXPECT_EQ(log.messages(kLogTarget).size(), static_cast<std::size_t>(c.warnings));
  }
  // The table above only counts messages; this part pins the level and the text of the mapping
  // warning.
  testing::CapturedLog log;
  EXPECT_TRUE(prepare_roles({" roles/earthengine.user "}).has_value());
  EXPECT_TRUE(log.contains(logs::Level::Warn, kLogTarget,
                           "角色 `roles/earthengine.user` 非官方预定义角色，映射为 `roles/earthengine.writer`"));
  // An empty list is refused, although a list of nothing but blank entries passes above with the
  // consumer role alone. The refusal of ` owner ` quotes the trimmed role.
  EXPECT_EQ(prepare_roles({}).error().detail, "roles 不能为空，请选择权限模版");
  EXPECT_EQ(prepare_roles({"roles/viewer", " owner "}).error().detail, "非法 IAM 角色 `owner`：必须以 `roles/` 开头");
}

// A payload that passes the check, as a base from which the tests change single fields. Blanks and
// mixed case are there on purpose, so that trimming shows. The values are positional and must
// follow the field order of the struct; the fifth is the optional billing account.
CreateGeeProjectPayload valid_payload() {
  return {" me@example.com ",
          " geo-lab-1 ",
          " Geo Lab ",
          " NonCommercial ",
          std::nullopt,
          " tpl-basic ",
          {"roles/earthengine.writer"},
          {"earthengine.googleapis.com"}};
}

TEST(CreatePayloadCheck, TrimsEveryTextAndNormalisesThePurpose) {
  auto payload = valid_payload();
  payload.billing_account_id = "billingAccounts/0A-1";
  const auto checked = validate_create_payload(payload);
  ASSERT_TRUE(checked.has_value()) << checked.error().detail;
  EXPECT_EQ(checked->account, "me@example.com");
  EXPECT_EQ(checked->project_id, "geo-lab-1");
  EXPECT_EQ(checked->display_name, "Geo Lab");
  EXPECT_EQ(checked->purpose, "noncommercial");
  EXPECT_EQ(checked->permission_template_id, "tpl-basic");
  EXPECT_EQ(checked->roles.front(), "roles/serviceusage.serviceUsageConsumer");
  // One service was asked for; storage is the second, added by the API rule.
  EXPECT_EQ(checked->apis.size(), 2u);
  EXPECT_EQ(checked->billing_account_id, "0A-1");
  // These three spellings all end as `noncommercial`, even `commercialOrResearch`, whereas a plain
  // `commercial` is refused in the next test.
  for (const char* purpose : {"commercialOrResearch", "NON-COMMERCIAL", " noncommercial "}) {
    payload.purpose = purpose;
    EXPECT_EQ(validate_create_payload(payload)->purpose, "noncommercial") << purpose;
  }
}

// Each row but the last damages one field of a valid payload. The last breaks both account and
// roles and expects the account to be named, which fixes their order.
TEST(CreatePayloadCheck, RefusesWithTheFirstFaultyField) {
  const struct {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(CreateGeeProjectPayload&);
    std::string refusal;
  } cases[] = {
      {[](CreateGeeProjectPayload& p) { p.account = "me.example.com"; }, "无效的谷歌账号: me.example.com"},
      {[](CreateGeeProjectPayload& p) { p.account = "  "; }, "无效的谷歌账号:   "},
      {[](CreateGeeProjectPayload& p) { p.display_name = "   "; }, "显示名称不能为空"},
      {[](CreateGeeProjectPayload& p) { p.display_name = std::string(31, 'x'); },
       "显示名称不能超过 30 个字符（Google Cloud Resource Manager v3）"},
      {[](CreateGeeProjectPayload& p) { p.purpose = " "; }, "字段 `purpose` 不能为空"},
      {[](CreateGeeProjectPayload& p) { p.purpose = "commercial"; },
       "当前仅支持非商业用途（`noncommercial`），收到: commercial"},
      {[](CreateGeeProjectPayload& p) { p.permission_template_id = ""; }, "字段 `permissionTemplateId` 不能为空"},
      {[](CreateGeeProjectPayload& p) { p.roles = {"viewer"}; }, "非法 IAM 角色 `viewer`：必须以 `roles/` 开头"},
      {[](CreateGeeProjectPayload& p) { p.enabled_apis = {}; }, "enabledApis 不能为空"},
      {[](CreateGeeProjectPayload& p) { p.billing_account_id = "a b"; }, "结算账号 ID 含非法字符: a b"},
      {[](CreateGeeProjectPayload& p) {
         p.account = "nobody";
         p.roles = {};
       },
       "无效的谷歌账号: nobody"},
  };
  for (const auto& c : cases) {
    auto payload = valid_payload();
    c.change(payload);
    const auto checked = validate_create_payload(payload);
    ASSERT_FALSE(checked.has_value()) << c.refusal;
    EXPECT_EQ(checked.error().detail, c.refusal);
    // The kind is the same for all these refusals, so a caller can tell the fields apart only by
    // the detail text.
    EXPECT_EQ(checked.error().kind, error::ErrorKind::GCloud);
  }
  auto payload = valid_payload();
  // In UTF-8 these 30 characters take 90 bytes, so the limit must count characters. The payload
  // check lets them through although they are no valid CRM v3 name; `crm_display_name` deals with
  // that.
  payload.display_name = "地图地图地图地图地图地图地图地图地图地图地图地图地图地图地图";  // 30 characters
  EXPECT_TRUE(validate_create_payload(payload).has_value());
}

// Decoding looks at keys and types, not at the rules above: an id `p` and empty lists decode well.
// A missing or null `billingAccountId` is accepted and an unknown key ignored. The array form is
// read by position, with the billing account fifth. When `account` and `roles` are both missing,
// `account` is named.
TEST(CreatePayloadDecoding, NamesTheFirstMissingKeyAndAcceptsTheArrayForm) {
  const struct {
    std::string json;
    std::string outcome;
  } cases[] = {
      {R"({"account":"a@b","projectId":"p","displayName":"d","purpose":"x","permissionTemplateId":"t","roles":[],"enabledApis":[]})",
       "ok"},
      {R"({"account":"a@b","projectId":"p","displayName":"d","purpose":"x","billingAccountId":null,"permissionTemplateId":"t","roles":[],"enabledApis":[],"extra":1})",
       "ok"},
      {R"(["a@b","p","d","x",null,"t",[],[]])", "ok"},
      {R"({"account":"a@b","projectId":"p","displayName":"d","purpose":"x","permissionTemplateId":"t","enabledApis":[]})",
       "missing field `roles`"},
      {R"({"projectId":"p","displayName":"d","purpose":"x","permissionTemplateId":"t","enabledApis":[]})",
       "missing field `account`"},
  };
  for (const auto& c : cases) {
    const auto parsed = support::parse_json(c.json);
    // Separates a broken JSON text in the table from a refusal by the decoder.
    ASSERT_TRUE(parsed.has_value());
    const auto decoded = support::from_json<CreateGeeProjectPayload>(*parsed);
    EXPECT_EQ(decoded ? "ok" : decoded.error(), c.outcome) << c.json;
  }
}

}  // namespace
}  // namespace tessellar::gee::add_projects
