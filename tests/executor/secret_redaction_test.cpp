#include "executor/secret_redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      // Authorization headers keep their scheme.
      {"Authorization: Bearer eyJhbGciOiJSUzI1NiJ9.e30.sig", "Authorization: Bearer [REDACTED]"},
      {R"(-H "authorization: Basic dXNlcjpwYXNz" -v)", R"(-H "authorization: Basic [REDACTED]" -v)"},
      // JSON tokens, also inside a JSON string.
      {R"({"id_token":"eyJhbGciOi.payload.sig","token": "tok-123"})",
       R"({"id_token":"[REDACTED]","token": "[REDACTED]"})"},
      {R"("{\"token\":\"abc123\"}")", R"("{\"token\":\"[REDACTED]\"}")"},
      {R"({"password": "p@ss w0rd\"!"})", R"({"password": "[REDACTED]"})"},
      {"password=hunter2!, user=me", "password=[REDACTED], user=me"},
      {"export GITHUB_TOKEN=ghp_abcdefghijklmnop", "export GITHUB_TOKEN=[REDACTED]"},
      {"x-api-key: k-123", "x-api-key: [REDACTED]"},
      // Key and value with blanks around the sign, as credential files write them.
      {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG", "aws_secret_access_key = [REDACTED]"},
      {"client_secret_value\t=\tabc", "client_secret_value\t=\t[REDACTED]"},
      {"password_file = /run/pw, db_passwd : hunter2", "password_file = [REDACTED], db_passwd : [REDACTED]"},
      {"auth_token = abc.def", "auth_token = [REDACTED]"},
      {"key=AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW in url", "key=[REDACTED] in url"},
      // URL-encoded and in addresses.
      {"state=x&access_token%3Dya29.abc%26scope%3Demail", "state=x&access_token%3D[REDACTED]%26scope%3Demail"},
      {"http://localhost:8085/?state=s&code=4/0AbCdEfG&scope=email",
       "http://localhost:8085/?state=s&code=[REDACTED]&scope=email"},
      {"redirect=http%3A%2F%2Flocalhost%2F%3Fcode%3D4%252F0AbC%26x%3D1",
       "redirect=http%3A%2F%2Flocalhost%2F%3Fcode%3D[REDACTED]%26x%3D1"},
      // A private key printed within one line (a JSON key file).
      {R"({"private_key": "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----\n"})",
       R"({"private_key": "-----BEGIN PRIVATE KEY-----[REDACTED]-----END PRIVATE KEY-----\n"})"},
      // What is not a secret stays.
      {"see access_token docs", "see access_token docs"},
      {"exit code=1, code: 2", "exit code=1, code: 2"},
      {"Enter password: ", "Enter password: "},
      {"https://example.com//path and ya29.", "https://example.com//path and ya29."},
      {"Downloading 45%", "Downloading 45%"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(RedactSecrets, APrivateKeyBlockOverSeveralLinesIsRedactedWhole) {
  SecretRedactor redactor;
  const std::vector<std::string_view> lines = {
      "key follows",      "-----BEGIN RSA PRIVATE KEY-----",    "MIIEowIBAAKCAQEA",
      "b3BlbnNzaC1rZXk=", "-----END RSA PRIVATE KEY----- done", "after"};
  std::vector<std::string> shown;
  for (const auto line : lines) shown.push_back(redactor.redact(line));
  EXPECT_EQ(shown, (std::vector<std::string>{"key follows", "-----BEGIN RSA PRIVATE KEY-----[REDACTED]", "[REDACTED]",
                                             "[REDACTED]", "-----END RSA PRIVATE KEY----- done", "after"}));
}

TEST(RedactArguments, RedactsEachArgumentAndTheValueAfterASecretFlag) {
  const std::vector<std::string> args = {"auth",    "--access-token", "ya29.a0AbCdEf-123",   "--password",
                                         "hunter2", "--token=abc",    "--access-token-file", "/tmp/token.txt",
                                         "Bearer",  "plain"};
  EXPECT_EQ(redact_arguments(args), (std::vector<std::string>{"auth", "--access-token", "[REDACTED]", "--password",
                                                              "[REDACTED]", "--token=[REDACTED]", "--access-token-file",
                                                              "/tmp/token.txt", "Bearer", "plain"}));
}

}  // namespace
}  // namespace tessellar::executor
