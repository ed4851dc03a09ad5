#include "executor/secret_redaction.hpp"

#include <gtest/gtest.h>

namespace tessellar::executor {
namespace {

TEST(RedactSecrets, Cases) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {R"({"access_token": "ya29.a0AbCdEf-123", "expires_in": 3599})",
       R"({"access_token": "[REDACTED]", "expires_in": 3599})"},
      {"refresh_token=1//0gAbc-def_123&scope=x", "refresh_token=[REDACTED]&scope=x"},
      {R"("client_secret":"GOCSPX-abcdefgh12")", R"("client_secret":"[REDACTED]")"},
      {"clientSecret: s3cr3t", "clientSecret: [REDACTED]"},
      {"--access-token=abc.def", "--access-token=[REDACTED]"},
      {"ACCESS_ToKeN=abc.def client-SeCrEt=xyz", "ACCESS_ToKeN=[REDACTED] client-SeCrEt=[REDACTED]"},
      {"ya29.a0AfH6SMBxyz123456", "[REDACTED]"},
      {"token is 1//0gLongRefreshToken123 ok", "token is [REDACTED] ok"},
      {"secret GOCSPX-abcdefgh12", "secret [REDACTED]"},
      {"see access_token docs", "see access_token docs"},
      {"https://example.com//path and ya29.", "https://example.com//path and ya29."},
      {"Downloading 45%", "Downloading 45%"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessellar::executor
