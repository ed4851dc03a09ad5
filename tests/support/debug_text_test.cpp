#include "support/debug_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessellar::support {
namespace {

TEST(DebugText, QuotesAndEscapes) {
  EXPECT_EQ(debug_quoted("Da\"rk\\\n"), R"("Da\"rk\\\n")");
  EXPECT_EQ(debug_quoted("\x01"), R"("\u{1}")");
  const std::vector<std::string> texts = {"/a b.vqt", "c"};
  EXPECT_EQ(debug_list(texts), R"(["/a b.vqt", "c"])");
  EXPECT_EQ(debug_list({}), "[]");
}

}  // namespace
}  // namespace tessellar::support
