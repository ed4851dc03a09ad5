#include "services/synchronize/fetch_config.hpp"

#include <gtest/gtest.h>

#include "fakes/lab_server.hpp"
#include "services/changing/vqn_file.hpp"
#include "support/sha256.hpp"
#include "support/timings.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/lab_bundles.hpp"

namespace tessellar::synchronize {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotABundle =
    "仅支持由 Tessellar 导出的换机包（缺少 generated-by: Tessellar migration-format 标识）";

std::string lab_bundle(std::size_t environments = 1, std::size_t templates = 2) {
  std::vector<changing::VqnEnvironmentEntry> envs;
  for (std::size_t i = 0; i < environments; ++i)
    envs.push_back(testing::lab_environment_entry("env" + std::to_string(i), "name: x\n"));
  std::vector<changing::VqnTemplateEntry> tpls;
  for (std::size_t i = 0; i < templates; ++i) tpls.push_back(testing::named_template_entry("Tpl " + std::to_string(i)));
  return testing::lab_bundle_text(envs, tpls);
}

FetchLabConfigPayload at(std::string url) { return {std::move(url), std::nullopt, std::nullopt}; }

std::string failure(const error::Result<FetchLabConfigResult>& fetched) {
  if (fetched) return "<fetched>";
  EXPECT_EQ(fetched.error().kind, error::ErrorKind::Other);
  return fetched.error().detail;
}

class LabFetch : public ::testing::Test {
 protected:
  // A shortened body limit would cut the large downloads of the tests after it in the same process.
  void TearDown() override { support::override_timings({}); }

  testing::LabServer lab;
};

TEST_F(LabFetch, AFreshBundleComesWithItsValidatorsDigestAndCounts) {
  const std::string text = lab_bundle(1, 2);
  lab.serve("/lab.vqs", text, {"\"v1\"", "Wed, 16 Dec 2026 07:00:00 GMT"});
  testing::CapturedLog log;

  auto payload = at("  " + lab.url("/lab.vqs") + "\t");
  payload.if_none_match = "  ";  // blank: no header
  const auto fetched = fetch_lab_config(payload);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().detail;
  EXPECT_EQ(fetched->source_url, lab.url("/lab.vqs"));
  EXPECT_FALSE(fetched->not_modified);
  EXPECT_EQ(fetched->vqs_text, text);
  EXPECT_EQ(fetched->etag, "\"v1\"");
  EXPECT_EQ(fetched->last_modified, "Wed, 16 Dec 2026 07:00:00 GMT");
  EXPECT_EQ(fetched->content_sha256, support::sha256_hex(text).value());
  EXPECT_EQ(fetched->content_length, text.size());
  EXPECT_EQ(fetched->kind, "lab-bundle");
  EXPECT_EQ(fetched->exported_at, "1700000000");
  EXPECT_EQ(fetched->environment_count, 1u);
  EXPECT_EQ(fetched->template_count, 2u);
  EXPECT_TRUE(fetched->warnings.empty());

  EXPECT_EQ(lab.last_header("/lab.vqs", "User-Agent"), "Tessellar-lab-sync/1");
  EXPECT_EQ(lab.last_header("/lab.vqs", "If-None-Match"), "");
  EXPECT_EQ(lab.last_header("/lab.vqs", "If-Modified-Since"), "");
  EXPECT_EQ(log.messages("fetch_config"), std::vector<std::string>{"已拉取实验室同步包 url=" + lab.url("/lab.vqs") +
                                                                   " bytes=" + std::to_string(text.size()) +
                                                                   " envs=1 templates=2 etag=Some(\"\\\"v1\\\"\")"});
}

TEST_F(LabFetch, AnUnchangedBundleIsReportedWithoutItsBody) {
  lab.serve("/lab.vqs", lab_bundle(), {"\"v1\"", "Wed, 16 Dec 2026 07:00:00 GMT"});
  struct Case {
    std::optional<std::string> if_none_match;
    std::optional<std::string> if_modified_since;
  };
  const Case cases[] = {
      {" \"v1\" ", std::nullopt},
      {std::nullopt, "Wed, 16 Dec 2026 07:00:00 GMT"},
  };
  for (const auto& c : cases) {
    const auto fetched = fetch_lab_config({lab.url("/lab.vqs"), c.if_none_match, c.if_modified_since});
    ASSERT_TRUE(fetched.has_value()) << fetched.error().detail;
    EXPECT_TRUE(fetched->not_modified);
    EXPECT_EQ(fetched->source_url, lab.url("/lab.vqs"));
    EXPECT_EQ(fetched->etag, "\"v1\"");
    EXPECT_EQ(fetched->last_modified, "Wed, 16 Dec 2026 07:00:00 GMT");
    EXPECT_EQ(fetched->content_length, 0u);
    EXPECT_FALSE(fetched->vqs_text || fetched->content_sha256 || fetched->kind || fetched->exported_at ||
                 fetched->environment_count || fetched->template_count);
    EXPECT_TRUE(fetched->warnings.empty());
  }
  EXPECT_EQ(lab.requests()[0].headers.find("If-None-Match")->second, "\"v1\"");
}

TEST_F(LabFetch, FourRedirectsAreFollowedAndNoMore) {
  lab.serve("/lab.vqs", lab_bundle());
  lab.redirect_chain("/four", 4, "/lab.vqs");
  lab.redirect_chain("/five", 5, "/lab.vqs");
  lab.redirect("/to-ftp", "ftp://127.0.0.1/lab.vqs");
  lab.redirect("/to-file", "file:///etc/passwd");

  const auto followed = fetch_lab_config(at(lab.url("/four")));
  ASSERT_TRUE(followed.has_value()) << followed.error().detail;
  EXPECT_EQ(followed->source_url, lab.url("/lab.vqs"));

  struct Case {
    const char* path;
    std::string message;
  };
  const Case cases[] = {
      {"/five", "拉取实验室同步包失败: redirect refused: 重定向次数过多"},
      {"/to-ftp", "拉取实验室同步包失败: redirect refused: 拒绝重定向到非 http(s) 地址"},
      {"/to-file", "拉取实验室同步包失败: redirect refused: 拒绝重定向到非 http(s) 地址"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(fetch_lab_config(at(lab.url(c.path)))), c.message) << c.path;
}

TEST_F(LabFetch, TheAddressIsCheckedBeforeAnythingIsSent) {
  lab.serve("/lab.vqs", lab_bundle());
  const auto capital = fetch_lab_config(at("HTTP://127.0.0.1:" + std::to_string(lab.port()) + "/lab.vqs"));
  ASSERT_TRUE(capital.has_value()) << capital.error().detail;

  struct Case {
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      {"   ", "同步地址不能为空"},
      {"lab.vqs", "无效的同步地址: "},
      {"ftp://127.0.0.1/lab.vqs", "同步地址仅支持 http 或 https"},
      {lab.url("/missing.vqs"), "拉取实验室同步包失败：HTTP 404 Not Found（" + lab.url("/missing.vqs") + "）"},
      {"http://127.0.0.1:1/lab.vqs", "拉取实验室同步包失败: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    const auto message = failure(fetch_lab_config(at(c.url)));
    EXPECT_TRUE(message.starts_with(c.message)) << c.url << ": " << message;
  }
  EXPECT_EQ(lab.requests().size(), 2u);
}

TEST_F(LabFetch, TheBodyIsLimitedAnnouncedOrNot) {
  const std::uint64_t limit = changing::kMaxBundleBytes;
  lab.serve_sized("/exact.vqs", limit);
  lab.serve_sized("/announced.vqs", limit + 1);
  lab.serve_chunked("/chunked.vqs", std::string(limit + 1, 'x'));
  // Far past the limit: reading stops right after it.
  lab.serve_chunked("/flood.vqs", std::string(limit + 8 * 1024 * 1024, 'x'));

  struct Case {
    const char* path;
    std::string message;
  };
  const Case cases[] = {
      // The size checks pass; the bundle reader then refuses the text.
      {"/exact.vqs", std::string(kNotABundle)},
      {"/announced.vqs", "实验室同步包过大（Content-Length 33554433，上限 33554432）"},
      {"/chunked.vqs", "实验室同步包过大（33554433 字节，上限 33554432）"},
      {"/flood.vqs", "实验室同步包过大（33554433 字节，上限 33554432）"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(fetch_lab_config(at(lab.url(c.path)))), c.message) << c.path;
}

TEST_F(LabFetch, AnAnnouncedLengthPastTheLimitIsRefusedWithoutWaitingForTheBody) {
  auto patient = support::timings();
  patient.lab_fetch_body_timeout = 10s;
  support::override_timings(patient);
  lab.serve_silent("/silent.vqs", changing::kMaxBundleBytes + 1);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(fetch_lab_config(at(lab.url("/silent.vqs")))),
            "实验室同步包过大（Content-Length 33554433，上限 33554432）");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(LabFetch, AValidatorThatWouldStartAHeaderOfItsOwnSendsNothing) {
  lab.serve("/lab.vqs", lab_bundle(), {"\"v1\"", std::nullopt});
  const auto fetched = fetch_lab_config({lab.url("/lab.vqs"), "\"v1\"\r\nX-Injected: 1", std::nullopt});
  EXPECT_EQ(failure(fetched), "拉取实验室同步包失败: header If-None-Match holds a line break or NUL and was not sent");
  EXPECT_TRUE(lab.requests().empty());
}

TEST_F(LabFetch, OnlyATextBundleOfTheLabKindPasses) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {bom, "实验室同步包内容为空"},
      {"\n\r\n  \n", "实验室同步包内容为空"},
      {std::string("# a\0b\n", 6), "实验室同步包含有非法空字节，不是有效文本"},
      {"# \xC3\x28\n", "实验室同步包必须为 UTF-8 编码"},
      {"{}\n", std::string(kNotABundle)},
      {testing::lab_bundle_text({}, {testing::named_template_entry("Geo")}, changing::kDeviceMigrationKind),
       "仅支持实验室同步包（kind=lab-bundle），收到 kind=device-migration"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/case" + std::to_string(i) + ".vqs";
    lab.serve(path, cases[i].body);
    EXPECT_EQ(failure(fetch_lab_config(at(lab.url(path)))), cases[i].message) << path;
  }
  lab.serve_chunked("/empty.vqs", "");
  EXPECT_EQ(failure(fetch_lab_config(at(lab.url("/empty.vqs")))), "实验室同步包为空");
}

TEST_F(LabFetch, LineEndsBecomeLfAndTheDigestIsOfThatForm) {
  const std::string text = lab_bundle();
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string received = "\xEF\xBB\xBF" + crlf;
  lab.serve("/crlf.vqs", received);

  const auto fetched = fetch_lab_config(at(lab.url("/crlf.vqs")));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().detail;
  EXPECT_EQ(fetched->vqs_text, text);
  EXPECT_EQ(fetched->content_sha256, support::sha256_hex(text).value());
  EXPECT_EQ(fetched->content_length, received.size());
}

TEST_F(LabFetch, APathThatDoesNotNameABundleIsWarnedAbout) {
  const std::string text = lab_bundle();
  struct Case {
    const char* path;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"/share/lab.json", {"URL 路径未以 .vqs 结尾（收到 lab.json），已按正文内容校验"}},
      {"/download", {"URL 路径未以 .vqs 结尾（收到 download），已按正文内容校验"}},
      {"/Lab%20Bundle", {"URL 路径未以 .vqs 结尾（收到 Lab%20Bundle），已按正文内容校验"}},
      {"/LAB.VQS", {}},
      {"/lab.vqs.txt", {}},
      {"/my-vqs-latest", {}},
      {"/share/", {}},
  };
  for (const auto& c : cases) {
    const std::string decoded = c.path == std::string("/Lab%20Bundle") ? "/Lab Bundle" : c.path;
    lab.serve(decoded, text);
    const auto fetched = fetch_lab_config(at(lab.url(c.path)));
    ASSERT_TRUE(fetched.has_value()) << c.path << ": " << fetched.error().detail;
    EXPECT_EQ(fetched->warnings, c.warnings) << c.path;
  }
}

TEST_F(LabFetch, ABundleMayNotStartMoreImportsThanAMigrationCarries) {
  struct Case {
    std::size_t environments;
    std::size_t templates;
    std::string message;
  };
  const Case cases[] = {
      {64, 128, ""},
      {65, 0, "实验室同步包环境数过多（65，上限 64）"},
      {0, 129, "实验室同步包模版数过多（129，上限 128）"},
  };
  for (const auto& c : cases) {
    const std::string path = "/" + std::to_string(c.environments) + "-" + std::to_string(c.templates) + ".vqs";
    lab.serve(path, lab_bundle(c.environments, c.templates));
    const auto fetched = fetch_lab_config(at(lab.url(path)));
    if (c.message.empty()) {
      ASSERT_TRUE(fetched.has_value()) << fetched.error().detail;
      EXPECT_EQ(fetched->environment_count, c.environments);
      EXPECT_EQ(fetched->template_count, c.templates);
    } else {
      EXPECT_EQ(failure(fetched), c.message) << path;
    }
  }
}

TEST_F(LabFetch, CredentialsAndTokensOfTheAddressNeverShow) {
  lab.serve("/lab.vqs", lab_bundle());
  testing::CapturedLog log;
  const std::string secret_url = "http://ann:s3cret@127.0.0.1:" + std::to_string(lab.port());

  const auto fetched = fetch_lab_config(at(secret_url + "/lab.vqs?token=t0ken"));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().detail;
  const auto missing = failure(fetch_lab_config(at(secret_url + "/gone.vqs?token=t0ken")));
  EXPECT_EQ(missing, "拉取实验室同步包失败：HTTP 404 Not Found（" + lab.url("/gone.vqs") + "）");

  const auto lines = log.messages("fetch_config");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("已拉取实验室同步包 url=" + lab.url("/lab.vqs") + " bytes=")) << lines[0];
  for (const auto& record : log.records()) {
    for (const char* secret : {"ann", "s3cret", "t0ken"}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
}

TEST_F(LabFetch, TheResponseAndItsBodyHaveTimeLimitsOfTheirOwn) {
  auto shorter = support::timings();
  shorter.lab_fetch_response_timeout = 200ms;
  shorter.lab_fetch_body_timeout = 300ms;
  support::override_timings(shorter);
  lab.serve_late("/late.vqs", lab_bundle(), 1500ms);
  lab.serve_dribbling("/dribble.vqs");

  const auto late = failure(fetch_lab_config(at(lab.url("/late.vqs"))));
  EXPECT_TRUE(late.starts_with("拉取实验室同步包失败: Timeout was reached")) << late;
  const auto dribbled = failure(fetch_lab_config(at(lab.url("/dribble.vqs"))));
  EXPECT_TRUE(dribbled.starts_with("读取实验室同步包失败: Timeout was reached (body not read within 300 ms)"))
      << dribbled;
}

TEST(LabFetchHeaders, OnlyPrintableValuesAreKept) {
  struct Case {
    std::string value;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"\"abc\"", "\"abc\""},
      {"\tW/\"x\"\t", "W/\"x\""},
      {"   ", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
      {"a\x01"
       "b",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(header_string({{"Other", "x"}, {"etag", c.value}, {"ETag", "second"}}, "ETag"), c.kept) << c.value;
  }
  EXPECT_EQ(header_string({}, "ETag"), std::nullopt);
}

TEST(NormalizeVqsText, DropsTheMarkAndUnifiesLineEndsOnly) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF# a\r\nb\rc\n", "# a\nb\nc\n"},
      {"  # a\r\n\r\n", "  # a\n\n"},
      {"# no final break", "# no final break"},
      {"\xEF\xBB", "\xEF\xBB"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_vqs_text(c.text).value(), c.normalized);
  for (const char* blank : {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF \r\n\t"}) {
    const auto refused = normalize_vqs_text(blank);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail, "实验室同步包内容为空");
  }
}

TEST(AllowedScheme, IsHttpOrHttpsInAnyCase) {
  for (const char* scheme : {"http", "https", "HTTP", "HttpS"}) EXPECT_TRUE(is_allowed_scheme(scheme)) << scheme;
  for (const char* scheme : {"", "ftp", "httpss", "htt", "file"}) EXPECT_FALSE(is_allowed_scheme(scheme)) << scheme;
}

}  // namespace
}  // namespace tessellar::synchronize
