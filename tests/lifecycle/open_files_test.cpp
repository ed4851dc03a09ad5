/*
 * Checks how launch arguments and opened URLs become .vqt paths, and how those paths wait until
 * they are taken. normalize_candidate decides on a single text; the argv and URL functions feed
 * one shared queue, which take_pending_paths empties batch by batch. A path still queued is
 * refused as a duplicate, so each test that queues something also drains it before ending.
 */
#include "lifecycle/open_files.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support_lib/captured_log.hpp"

namespace tessellar::lifecycle {
namespace {

using Paths = std::vector<std::string>;

TEST(NormalizeCandidate, AcceptsTemplatePathsAndLocalFileUrls) {
  const RelativeBase base = std::filesystem::path("/work/here");
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/data/env.vqt", "/data/env.vqt"},
      {"  \"\"/data/My Env.VQT\"  ", "/data/My Env.VQT"},
      {"env.Vqt", "/work/here/env.Vqt"},
      {"./env.vqt", "/work/here/./env.vqt"},
      {"../up/env.vqt", "/work/here/../up/env.vqt"},
      {"file:///data/my%20env.vqt", "/data/my env.vqt"},
      {"file://localhost/data/env.vqt", "/data/env.vqt"},
      {"file:///data/%FF.vqt", "/data/\ufffd.vqt"},
      {"file://remote-host/data/env.vqt", std::nullopt},
      {"file://127.0.0.1/data/env.vqt", std::nullopt},
      {"file:///data/env.txt", std::nullopt},
      {"FILE:x.vqt", "/work/here/FILE:x.vqt"},  // the scheme test is case-sensitive
      {"/data/.vqt", std::nullopt},
      {"/data/env.vqt.bak", std::nullopt},
      {"/data/env.vqtx", std::nullopt},
      {"/data/env", std::nullopt},
      {"/data/env.vqt/", "/data/env.vqt/"},  // a trailing separator does not end the last component
      {"/data/", std::nullopt},
      {"   ", std::nullopt},
      {"\"\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_candidate(c.text, base), c.expected) << c.text;
}

TEST(NormalizeCandidate, RelativePathStaysAsGivenWithoutAFolder) {
  EXPECT_EQ(normalize_candidate("env.vqt", std::nullopt), "env.vqt");
}

TEST(OpenFiles, StartupArgumentsAreQueuedOnceAndTakenOnce) {
  testing::CapturedLog log;
  // The first argument is the program itself and is skipped although it ends in .vqt. The repeated
  // path is queued and logged once.
  const Paths argv = {"/opt/app/tessellar.vqt", "/data/a.vqt", "notes.txt", "/data/a.vqt"};
  collect_startup_argv(argv);

  EXPECT_EQ(log.messages("lifecycle"), Paths{"启动 argv 含 .vqt: [\"/data/a.vqt\"]"});
  EXPECT_EQ(take_pending_paths(), Paths{"/data/a.vqt"});
  EXPECT_EQ(take_pending_paths(), Paths{});
}

TEST(OpenFiles, StartupWithoutTemplatesWritesNoRecord) {
  testing::CapturedLog log;
  collect_startup_argv(Paths{"/opt/app/tessellar", "--flag"});
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(take_pending_paths(), Paths{});
}

TEST(OpenFiles, QueuedPathIsNotPushedAgainUntilTaken) {
  const RelativeBase base = std::filesystem::path("/launch");
  // The return value lists only what was newly queued. The URL on the next line normalises to the
  // same path and adds nothing, so duplicates are caught across both sources.
  EXPECT_EQ(push_from_argv(Paths{"prog", "a.vqt", "a.vqt"}, base), Paths{"/launch/a.vqt"});
  EXPECT_EQ(push_from_urls(Paths{"file:///launch/a.vqt"}), Paths{});
  EXPECT_EQ(push_from_argv(Paths{"prog", "/other/b.vqt"}, base), Paths{"/other/b.vqt"});

  EXPECT_EQ(take_pending_paths(), (Paths{"/launch/a.vqt", "/other/b.vqt"}));
  EXPECT_EQ(push_from_argv(Paths{"prog", "a.vqt"}, base), Paths{"/launch/a.vqt"});
  EXPECT_EQ(take_pending_paths(), Paths{"/launch/a.vqt"});
}

TEST(OpenFiles, TheQueueIsTakenInBatchesOfTheBoundInArrivalOrder) {
  Paths argv = {"prog"};
  for (std::size_t i = 0; i < 2 * kOpenVqtBatch + 3; ++i) argv.push_back("/data/t" + std::to_string(i) + ".vqt");
  ASSERT_EQ(push_from_argv(argv, std::nullopt).size(), 2 * kOpenVqtBatch + 3);

  Paths taken;
  std::vector<std::size_t> sizes;
  // An empty batch is the sign that the queue is drained.
  for (auto batch = take_pending_paths(); !batch.empty(); batch = take_pending_paths()) {
    sizes.push_back(batch.size());
    // A taken path is accepted again while the rest of its hand-over waits; one still queued is not.
    if (sizes.size() == 1) {
      EXPECT_EQ(push_from_argv(Paths{"prog", batch.front(), argv.back()}, std::nullopt), Paths{batch.front()});
    }
    taken.insert(taken.end(), batch.begin(), batch.end());
  }
  // With a bound of N, 2N + 3 paths are queued and the first is queued again after the first
  // batch. That leaves N + 4, taken as N and then 4, with the repeated path last.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kOpenVqtBatch, kOpenVqtBatch, 4}));
  Paths expected(argv.begin() + 1, argv.end());
  expected.push_back("/data/t0.vqt");
  EXPECT_EQ(taken, expected);
}

TEST(OpenFiles, ArgumentsThatAreNotUtf8AreSkipped) {
  // The byte 0xFF never occurs in UTF-8. An argument holding it is dropped, whereas %FF in a URL
  // is replaced and kept.
  EXPECT_EQ(push_from_argv(Paths{"prog", "/data/\xff.vqt", "/data/ok.vqt"}, std::nullopt), Paths{"/data/ok.vqt"});
  take_pending_paths();
}

TEST(OpenFiles, OpenedUrlsOfOtherTypesQueueNothing) {
  EXPECT_EQ(push_from_urls(Paths{"file:///data/a.png", "https://example.com/b.vqt.html"}), Paths{});
  EXPECT_EQ(push_from_urls(Paths{"file:///data/one.vqt", "file:///data/two%20x.vqt"}),
            (Paths{"/data/one.vqt", "/data/two x.vqt"}));
  take_pending_paths();
}

}  // namespace
}  // namespace tessellar::lifecycle
