#include "executor/line_splitter.hpp"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessellar::executor {
namespace {

std::vector<std::string> split(std::initializer_list<std::string_view> reads) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  const auto collect = [&](std::string line) { lines.push_back(std::move(line)); };
  for (auto chunk : reads) splitter.feed(chunk, collect);
  splitter.finish(collect);
  return lines;
}

TEST(LineSplitter, Cases) {
  using ::testing::ElementsAre;
  EXPECT_THAT(split({"a\r\nb"}), ElementsAre("a", "b"));
  EXPECT_THAT(split({"10%\r20%\r30%\n"}), ElementsAre("10%", "20%", "30%"));
  EXPECT_THAT(split({"\n\n\r\n"}), ElementsAre());
  EXPECT_THAT(split({"hal", "f line\nnext"}), ElementsAre("half line", "next"));
  EXPECT_THAT(split({"caf\xC3", "\xA9\n"}), ElementsAre("caf\xC3\xA9"));  // character split between reads
  EXPECT_THAT(split({"bad \xFF\xC3 end\n"}), ElementsAre("bad \xEF\xBF\xBD\xEF\xBF\xBD end"));
  EXPECT_THAT(split({"  kept  \n"}), ElementsAre("  kept  "));
}

TEST(LineSplitter, DiscardDropsTheUnfinishedLine) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  const auto collect = [&](std::string line) { lines.push_back(std::move(line)); };
  splitter.feed("done\npartial", collect);
  splitter.discard();
  splitter.finish(collect);
  EXPECT_THAT(lines, ::testing::ElementsAre("done"));
}

}  // namespace
}  // namespace tessellar::executor
