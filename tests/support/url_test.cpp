#include "support/url.hpp"

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

TEST(ParseAbsoluteUrl, GivesTheSchemeHostPathAndSerializedForm) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
    const char* serialized;
  };
  const Case cases[] = {
      {"HTTP://Lab.Example/a/b.vqs", "http", "Lab.Example", "/a/b.vqs", "http://Lab.Example/a/b.vqs"},
      {"https://lab.example", "https", "lab.example", "/", "https://lab.example/"},
      {"ftp://files.example/x", "ftp", "files.example", "/x", "ftp://files.example/x"},
      {"https://lab.example/a%20b/?q=1#f", "https", "lab.example", "/a%20b/", "https://lab.example/a%20b/?q=1#f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_absolute_url(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->scheme, c.scheme);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->serialized, c.serialized);
  }
  for (const char* relative : {"lab.vqs", "/lab.vqs", "", "http://"}) {
    EXPECT_FALSE(parse_absolute_url(relative).has_value()) << relative;
  }
}

TEST(UrlForDisplay, DropsCredentialsQueryAndFragment) {
  EXPECT_EQ(url_for_display("https://ann:s3cret@lab.example:8443/b/lab.vqs?token=abc&x=1#frag"),
            "https://lab.example:8443/b/lab.vqs");
  EXPECT_EQ(url_for_display("http://lab.example/lab.vqs"), "http://lab.example/lab.vqs");
  EXPECT_EQ(url_for_display("not a url"), "<invalid URL>");
}

}  // namespace
}  // namespace tessellar::support
