/*
 * Fills a temporary device folder with empty files and checks that `has_gpu_render_node` answers
 * by entry names: `renderD128` or `renderD129` counts, `card0` or `by-path` does not.
 */
#include "shell/platform/gpu_render_node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::shell::platform {
namespace {

namespace fs = std::filesystem;

struct DriCase {
  const char* what;
  std::vector<std::string> entries;  // created as empty files; an empty list leaves the folder out
  bool expected;
};

TEST(GpuRenderNode, OnlyARenderNodeCountsAsAGraphicsProcessor) {
  const std::vector<DriCase> cases = {
      {"no dri folder (a virtual machine without a display adapter)", {}, false},
      {"a display card without a render node", {"card0"}, false},
      {"the by-path links only", {"by-path"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a second adapter's node alone", {"renderD129"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The inner `dri` is left uncreated when a case has no entries, so that case meets a missing
    // folder, not an empty one, and still expects a plain false.
    const fs::path dri = testing::make_temp_dir("dri") / "dri";
    if (!c.entries.empty()) fs::create_directory(dri);
    for (const auto& entry : c.entries) testing::write_file(dri / entry, "");
    EXPECT_EQ(has_gpu_render_node(dri), c.expected);
  }
}

}  // namespace
}  // namespace tessellar::shell::platform
