#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/lab_server.hpp"
#include "support/json_text.hpp"
#include "support/sha256.hpp"
#include "support_lib/lab_bundles.hpp"
#include "support_lib/running_app.hpp"

namespace tessellar::synchronize {
namespace {

using support::Json;

// The lab commands as the page reaches them, against a lab's web server on 127.0.0.1.
class LabCommands : public ::testing::Test {
 protected:
  void SetUp() override { app_.wait_until_shown(); }

  shell::headless::Answer invoke(const char* command, const Json& payload) {
    return app_.shell().invoke_and_wait(command, Json{{"payload", payload}}.dump());
  }

  testing::LabServer lab_;
  testing::RunningApp app_;
};

TEST_F(LabCommands, AFetchAnswersTheBundleAndItsValidators) {
  const std::string text = testing::bundle_text({}, {testing::template_entry("Lab Fresh")});
  lab_.serve("/share/lab.vqs", text, {"\"r1\"", "Wed, 16 Dec 2026 07:00:00 GMT"});

  const auto fetched = invoke("fetch_lab_config_cmd", {lab_.url("/share/lab.vqs"), nullptr, " "});
  ASSERT_TRUE(fetched.ok) << fetched.payload_json;
  const Json expected = {
      {"sourceUrl", lab_.url("/share/lab.vqs")},
      {"notModified", false},
      {"vqsText", text},
      {"etag", "\"r1\""},
      {"lastModified", "Wed, 16 Dec 2026 07:00:00 GMT"},
      {"contentSha256", support::sha256_hex(text).value()},
      {"contentLength", text.size()},
      {"kind", "lab-bundle"},
      {"exportedAt", "1700000000"},
      {"environmentCount", 0},
      {"templateCount", 1},
      {"warnings", Json::array()},
  };
  EXPECT_EQ(support::parse_json(fetched.payload_json).value(), expected);

  const auto unchanged =
      invoke("fetch_lab_config_cmd", {{"url", lab_.url("/share/lab.vqs")}, {"ifNoneMatch", "\"r1\""}});
  ASSERT_TRUE(unchanged.ok) << unchanged.payload_json;
  EXPECT_EQ(unchanged.payload_json,
            R"({"sourceUrl":")" + lab_.url("/share/lab.vqs") +
                R"(","notModified":true,"vqsText":null,"etag":"\"r1\"","lastModified":"Wed, 16 Dec 2026 07:00:00 GMT",)"
                R"("contentSha256":null,"contentLength":0,"kind":null,"exportedAt":null,"environmentCount":null,)"
                R"("templateCount":null,"warnings":[]})");
}

TEST_F(LabCommands, FetchPayloadsAreReadStrictly) {
  const std::string args = "invalid args `payload` for command `fetch_lab_config_cmd`: ";
  struct Case {
    Json payload;
    std::string answer;
  };
  const Case cases[] = {
      {Json::object(), "\"" + args + "missing field `url`\""},
      {"http://x", "\"" + args + "invalid type: string \\\"http://x\\\", expected struct FetchLabConfigPayload\""},
      {{"http://x"}, "\"" + args + "invalid length 1, expected struct FetchLabConfigPayload with 3 elements\""},
      {{"http://x", nullptr, nullptr, 1}, "\"" + args + "invalid length 4, expected fewer elements in array\""},
      {{{"url", "ftp://x/lab.vqs"}},
       R"({"code":"INTERNAL_ERROR","message":"同步地址仅支持 http 或 https","success":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const auto answer = invoke("fetch_lab_config_cmd", c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload_json, c.answer);
  }
}

}  // namespace
}  // namespace tessellar::synchronize
