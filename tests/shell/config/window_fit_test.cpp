/*
 * Checks how window sizes are cut down to the room a monitor leaves. fit_to_work_area limits a
 * window record, its minimum sizes included, and content_fitting_frame does the same for a content
 * size once the frame around it is counted.
 */
#include "shell/config/window_fit.hpp"

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

struct FitCase {
  const char* screen;
  WorkArea area;
  int width, height, min_width, min_height;
};

TEST(WindowFit, TheMainWindowOpensWithinTheWorkAreaAndKeepsItsSizesWhereTheyFit) {
  // Width and height are limited separately, and a minimum shrinks with them so that it never
  // exceeds the size: on 1280x672 the height falls from 800 to 672 and its minimum from 720 to
  // 672, while the minimum width of 1200 still fits. An area of 0x0 means unknown and changes
  // nothing.
  const FitCase cases[] = {
      {"1920x1080 with a 32 px panel", {1920, 1048}, 1500, 800, 1200, 720},
      {"1440x900 with a 27 px top bar", {1440, 873}, 1440, 800, 1200, 720},
      {"1366x768 laptop with a 40 px panel", {1366, 728}, 1366, 728, 1200, 720},
      {"1280x720 with a 48 px dock", {1280, 672}, 1280, 672, 1200, 672},
      {"1024x600 netbook", {1024, 600}, 1024, 600, 1024, 600},
      {"an unknown monitor", {0, 0}, 1500, 800, 1200, 720},
  };
  for (const FitCase& c : cases) {
    const WindowRecord fitted = fit_to_work_area(main_window_record(), c.area);
    EXPECT_EQ(fitted.width, c.width) << c.screen;
    EXPECT_EQ(fitted.height, c.height) << c.screen;
    EXPECT_EQ(fitted.min_width, c.min_width) << c.screen;
    EXPECT_EQ(fitted.min_height, c.min_height) << c.screen;
  }
}

TEST(WindowFit, AWindowWithoutAMinimumGetsNone) {
  WindowRecord record;
  record.width = 2000;
  const WindowRecord fitted = fit_to_work_area(record, {1600, 900});
  EXPECT_EQ(fitted.width, 1600);
  EXPECT_FALSE(fitted.min_width.has_value());
  EXPECT_FALSE(fitted.min_height.has_value());
}

TEST(WindowFit, TheFrameAroundTheContentCountsAgainstTheWorkArea) {
  // A window of 1440 points whose frame adds 10 and 37 on a 1440x873 work area.
  const WorkArea content = content_fitting_frame({1440, 800}, {10, 37}, {1440, 873});
  // 1440 + 10 is wider than 1440, so the content gets 1440 - 10 = 1430; 800 + 37 = 837 fits into
  // 873 and stays.
  EXPECT_EQ(content.width, 1430);
  EXPECT_EQ(content.height, 800);
  const WorkArea fits = content_fitting_frame({1200, 720}, {10, 37}, {1920, 1048});
  EXPECT_EQ(fits.width, 1200);
  EXPECT_EQ(fits.height, 720);
}

}  // namespace
}  // namespace tessellar::shell
