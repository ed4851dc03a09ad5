#include "executor/line_splitter.hpp"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessellar::executor {
namespace {

std::vector<std::string> split(std::initializer_list<std::string_view> reads) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line, LinePart part) {
    EXPECT_EQ(part, LinePart::Whole);
    lines.emplace_back(line);
  };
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
  const auto collect = [&](std::string_view line, LinePart) { lines.emplace_back(line); };
  splitter.feed("done\npartial", collect);
  splitter.discard();
  splitter.finish(collect);
  EXPECT_THAT(lines, ::testing::ElementsAre("done"));
}

TEST(LineSplitter, ALineLongerThanTheLimitComesInPiecesCutBetweenCharacters) {
  struct Piece {
    std::string text;
    LinePart part;
    bool operator==(const Piece&) const = default;
  };
  LineSplitter splitter(4);
  std::vector<Piece> pieces;
  const auto collect = [&](std::string_view text, LinePart part) { pieces.push_back({std::string(text), part}); };
  // "é" is two bytes: in "abcé" a cut after four bytes would split it.
  splitter.feed("abcdefghi", collect);
  splitter.feed("j\nabc\xC3\xA9xy\nabcd\n", collect);
  splitter.feed("tail-end", collect);
  splitter.finish(collect);
  EXPECT_EQ(pieces, (std::vector<Piece>{{"abcd", LinePart::First},
                                        {"efgh", LinePart::Middle},
                                        {"ij", LinePart::Last},
                                        {"abc", LinePart::First},
                                        {"\xC3\xA9xy", LinePart::Last},
                                        {"abcd", LinePart::Whole},
                                        {"tail", LinePart::First},
                                        {"-end", LinePart::Last}}));
}

}  // namespace
}  // namespace tessellar::executor
