#include "services/welcome/gcloud_login.hpp"

#include <gtest/gtest.h>

namespace tessellar::welcome {
namespace {

TEST(ExtractAuthUrl, TakesTheFirstGoogleSignInAddressWithoutItsWrapping) {
  struct Case {
    const char* text;
    std::optional<std::string> address;
  };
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

}  // namespace
}  // namespace tessellar::welcome
