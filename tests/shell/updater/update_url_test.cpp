/*
 * Tests the two steps that apply to an update address as text: filling in its placeholders and
 * deciding whether it may be fetched. Both are plain functions of their input, so each test is a
 * table of addresses and expected results.
 */
#include "shell/updater/update_url.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tessellar::updater {
namespace {

TEST(UpdateUrl, PlaceholdersAreFilledInPlainAndPercentEncodedForms) {
  const PlaceholderValues values{"0.4.1-beta.1", "linux", "x86_64", "bin"};
  struct Case {
    const char* url;
    const char* expected;
  };
  // The percent-encoded braces match in either letter case, and a repeated placeholder is filled
  // each time. An unknown name and single braces stay as they are.
  for (const auto& c : std::vector<Case>{
           {"https://u/Tessellar_Beta/latest.json", "https://u/Tessellar_Beta/latest.json"},
           {"https://u/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}",
            "https://u/linux/x86_64/0.4.1-beta.1?kind=bin"},
           {"https://u/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d", "https://u/linux-x86_64"},
           {"https://u/{{target}}/{{target}}", "https://u/linux/linux"},
           {"https://u/{{unknown}}/{target}", "https://u/{{unknown}}/{target}"},
       }) {
    EXPECT_EQ(fill_placeholders(c.url, values), c.expected) << c.url;
  }
}

TEST(UpdateUrl, OnlyHttpsOrLoopbackHttpIsFetched) {
  struct Case {
    const char* url;
    std::optional<std::string> refusal;
  };
  // The scheme is compared without regard to case, and http is allowed only when the whole host is
  // a loopback one: 127.0.0.1.example merely begins like one and is refused. Loopback does not
  // excuse other schemes such as ftp. A path without a scheme gets its own message.
  for (const auto& c : std::vector<Case>{
           {"https://updates.example/latest.json", std::nullopt},
           {"HTTPS://updates.example/latest.json", std::nullopt},
           {"http://127.0.0.1:8080/latest.json", std::nullopt},
           {"http://localhost/latest.json", std::nullopt},
           {"http://[::1]:9/latest.json", std::nullopt},
           {"http://updates.example/latest.json",
            "the update address `http://updates.example/latest.json` does not use https"},
           {"http://127.0.0.1.example/x", "the update address `http://127.0.0.1.example/x` does not use https"},
           {"ftp://127.0.0.1/x", "the update address `ftp://127.0.0.1/x` does not use https"},
           {"file:///tmp/latest.json", "the update address `file:///tmp/latest.json` does not use https"},
           {"/latest.json", "the update address `/latest.json` is not an absolute URL"},
       }) {
    EXPECT_EQ(address_refusal(c.url), c.refusal) << c.url;
  }
}

}  // namespace
}  // namespace tessellar::updater
