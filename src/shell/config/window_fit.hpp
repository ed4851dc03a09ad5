#pragma once

#include "shell/config/app_context.hpp"

namespace tessellar::shell {

// The part of a monitor that windows may cover (without panels and docks), in logical points.
struct WorkArea {
  int width = 0;
  int height = 0;
};

// The record with its first size and minimum no larger than the work area, so a window never
// opens larger than the screen it opens on; what fits stays as configured. An empty work area
// (unknown monitor) changes nothing.
WindowRecord fit_to_work_area(WindowRecord record, WorkArea area);

// The content size that makes a window whose frame (decorations, borders, shadows) adds
// `frame_extra` to `content` fit the work area; `content` itself when it already fits.
WorkArea content_fitting_frame(WorkArea content, WorkArea frame_extra, WorkArea area);

}  // namespace tessellar::shell
