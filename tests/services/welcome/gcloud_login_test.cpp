/*
 * Feeds literal tool output to the two text parsers of the sign-in, with no process or environment
 * involved. One picks the address to open out of the prompt, the other picks the words to show the
 * user out of the error output. For empty text the first answers nullopt and the second an empty
 * string.
 */
#include "services/welcome/gcloud_login.hpp"

#include <gtest/gtest.h>

namespace tessellar::welcome {
namespace {

TEST(ExtractAuthUrl, TakesTheFirstGoogleSignInAddressWithoutItsWrapping) {
  struct Case {
    const char* text;
    std::optional<std::string> address;
  };
  // Both the scheme and the host decide: an earlier address of another host is passed over, while
  // plain http or a missing scheme gives nothing. The first row shows the wrapping that is cut, a
  // quote in front and a quote with a comma behind.
  const Case cases[] = {
      {R"(    "https://accounts.google.com/o/oauth2/auth?client_id=1&scope=x",)",
       "https://accounts.google.com/o/oauth2/auth?client_id=1&scope=x"},
      {"(https://oauth2.googleapis.com/auth?x=1)", "https://oauth2.googleapis.com/auth?x=1"},
      {"first https://example.com/login then 'https://accounts.google.com/b'", "https://accounts.google.com/b"},
      // Any Unicode white space separates pieces, here an ideographic space.
      {"打开\u3000https://accounts.google.com/c\u3000继续", "https://accounts.google.com/c"},
      {"https://example.com/login", std::nullopt},
      {"http://accounts.google.com/insecure", std::nullopt},
      {"accounts.google.com/o/oauth2/auth", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_auth_url_from_text(c.text), c.address) << c.text;
  }
}

TEST(GcloudComplaint, KeepsTheLastErrorLineElseTheTextWithoutWarnings) {
  struct Case {
    const char* output;
    const char* complaint;
  };
  // Of several ERROR lines the last wins, and the carriage return of a "\r\n" ending is cut.
  // Without one, warning lines are dropped and the rest is trimmed, so "  no token " becomes "no
  // token" and a text of warnings alone becomes empty.
  const Case cases[] = {
      {"WARNING: Compute Engine Metadata server unavailable on attempt 1 of 3.\n"
       "WARNING: Compute Engine Metadata server unavailable on attempt 2 of 3.\n"
       "ERROR: (gcloud.auth.application-default.print-access-token) Your default credentials were not found.\n",
       "ERROR: (gcloud.auth.application-default.print-access-token) Your default credentials were not found."},
      // The advice after the error names a terminal the user does not have.
      {"ERROR: (gcloud.auth.application-default.print-access-token) There was a problem refreshing your current "
       "auth tokens: invalid_grant\r\nPlease run:\n\n  $ gcloud auth application-default login\n\nto obtain new "
       "credentials.\n",
       "ERROR: (gcloud.auth.application-default.print-access-token) There was a problem refreshing your current "
       "auth tokens: invalid_grant"},
      {"ERROR: first\nERROR: second\n", "ERROR: second"},
      {"WARNING: only a warning\n  no token \n", "no token"},
      {"WARNING: only a warning\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gcloud_complaint(c.output), c.complaint) << c.output;
  }
}

}  // namespace
}  // namespace tessellar::welcome
