#include "executor/progress_estimate.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "executor/task_test_support.hpp"

namespace tessellar::executor {
namespace {

struct ParseCase {
  const char* line;
  std::optional<double> expected;
};

void expect_cases(std::optional<double> (*parse)(std::string_view), std::initializer_list<ParseCase> cases) {
  for (const auto& c : cases) {
    const auto got = parse(c.line);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-9) << c.line;
    }
  }
}

TEST(ParseFractionProgress, Counters) {
  expect_cases(parse_fraction_progress, {
                                            {"Downloaded 3/12", 0.25},
                                            {"Downloaded 3 of 12 files", 0.25},
                                            {"3 OF 4", 0.75},
                                            {"download 5/0", std::nullopt},     // zero, and no " of " form
                                            {"5/0 and 1 of 2", 0.5},            // zero denominator falls back
                                            {"x/12 and 1 of 2", std::nullopt},  // empty numerator stops at "/"
                                            {"3/ no digit", std::nullopt},
                                            {"12/5", 1.0},
                                            {"1.5/3", 1.0},  // a decimal point is a non-digit: 5/3
                                            {"step 2/ of 8", 0.25},
                                            {"nothing here", std::nullopt},
                                            {"1 of 0", std::nullopt},
                                        });
}

TEST(ParsePercentage, FirstNumberFollowedByAPercentSign) {
  expect_cases(parse_percentage, {
                                     {"Downloading 45%", 0.45},
                                     {"3 files 45 \t%", 0.45},
                                     {"12.5%", 0.125},
                                     {"45.%", 0.45},
                                     {"120%", 1.0},
                                     {"-5%", 0.05},
                                     {"v2 then 7%", 0.07},
                                     {"ends in number 45", std::nullopt},
                                     {"no percent", std::nullopt},
                                 });
}

TEST(EstimateProgress, KeywordTable) {
  expect_cases(estimate_progress, {
                                      {"Transaction finished", 0.96},
                                      {"transaction is complete", 0.96},
                                      {"Successfully created env", 0.96},
                                      {"environment created", 0.96},
                                      {"Linking pkg", 0.88},
                                      {"Installing 50%", 0.82 + 0.12 * 0.5},
                                      {"Transaction starting", 0.80},
                                      {"Extracting 3/4 packages", 0.68},
                                      {"Extracting 50%", 0.58 + (0.78 - 0.58) * 0.5},
                                      {"Downloading 45%", 0.32 + (0.56 - 0.32) * 0.45},
                                      {"Downloaded 3 of 12 files", 0.38},
                                      {"download 5/0", 0.40},
                                      {"Download complete", 0.56},
                                      {"fetch", 0.40},
                                      {"Solving environment", 0.24},
                                      {"Looking for: numpy 10%", 0.18 + 0.012},
                                      {"Collecting packages", 0.24},
                                      {"repodata", 0.16},
                                      {"Updating INDEX", 0.16},
                                      {"Will create prefix", 0.12},
                                      {"42%", 0.2 + 0.7 * 0.42},
                                      {"Transaction", std::nullopt},
                                      {"nothing at all", std::nullopt},
                                  });
}

// The line is scanned once for every keyword, in place: any case, inside words, overlapping, in
// any order, cut short at the line's end.
TEST(EstimateProgress, KeywordsAreFoundInAnyCaseAndPlace) {
  expect_cases(estimate_progress, {
                                      {"TRANSACTION FINISHED", 0.96},
                                      {"Finished the transaction", 0.96},
                                      {"transactio", std::nullopt},
                                      {"STARTING TRANSACTION 10%", 0.80},
                                      {"Executing TRANSACTION: 40%", 0.82 + 0.12 * 0.4},
                                      {"extract then linking", 0.88},
                                      {"ExtractING 3/4", 0.68},
                                      {"prefetch", 0.40},
                                      {"Fetching 7 OF 8 packages", 0.32 + (0.56 - 0.32) * 7 / 8},
                                      {"Downloaded 3 of", 0.40},
                                      {"downloa", std::nullopt},
                                      {"repoquery 55%", 0.18 + 0.12 * 0.55},
                                      {"RepoData.json", 0.16},
                                      {"\u2026index\u2026", 0.16},
                                      {"Creating prefix", 0.12},
                                      {"pr\u00e9create", 0.12},
                                      {"create environment created", 0.96},
                                      {"Metadata 100%", 0.16},
                                      {"no keywords 3/4", std::nullopt},
                                  });
}

TEST(ToBasisPoints, RoundsHalfAwayAndClamps) {
  EXPECT_EQ(to_basis_points(0.02), 200u);
  EXPECT_EQ(to_basis_points(0.42805), 4281u);
  EXPECT_EQ(to_basis_points(1.7), 10000u);
  EXPECT_EQ(to_basis_points(-0.3), 0u);
}

TEST(MaybeBumpProgress, ReportsOnlyRisesAboveTheMark) {
  testing::EventRecorder recorder;
  ProgressMark mark;
  const auto emit = recorder.emitter();
  // U+3000 and U+00A0 are white space too.
  for (const char* line :
       {"  Downloading 45%  ", "Downloading 40%", "Downloading 45%", "Transaction", "\u3000Extracting\u00a0"}) {
    maybe_bump_progress(emit, "t", mark, 2, line);
  }
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["message"], "Downloading 45%");
  EXPECT_NEAR(events[0].payload["progress"].get<double>(), 0.428, 1e-9);
  EXPECT_EQ(events[1].payload["message"], "Extracting");
}

TEST(MaybeBumpProgress, EstimateOfExactlyTheStartIsNotReportedAndModeZeroNeverIs) {
  testing::EventRecorder recorder;
  ProgressMark mark;
  maybe_bump_progress(recorder.emitter(), "t", mark, 1, "0%");  // 0.20 + 0 → above 0.02
  ProgressMark off;
  maybe_bump_progress(recorder.emitter(), "t", off, 0, "Transaction finished");
  EXPECT_EQ(recorder.events().size(), 1u);
  ProgressMark fresh;
  EXPECT_FALSE(fresh.raise(200));
  EXPECT_TRUE(fresh.raise(201));
}

}  // namespace
}  // namespace tessellar::executor
