/*
 * Caps window sizes at the work area, leaving a size untouched when the room for it is zero or
 * negative.
 */
#include "shell/config/window_fit.hpp"

#include <algorithm>

namespace tessellar::shell {
namespace {

int fit(int wanted, int available) { return available > 0 ? std::min(wanted, available) : wanted; }

void fit_optional(std::optional<int>& wanted, int available) {
  if (wanted) wanted = fit(*wanted, available);
}

}  // namespace

WindowRecord fit_to_work_area(WindowRecord record, WorkArea area) {
  record.width = fit(record.width, area.width);
  record.height = fit(record.height, area.height);
  fit_optional(record.min_width, area.width);
  fit_optional(record.min_height, area.height);
  return record;
}

WorkArea content_fitting_frame(WorkArea content, WorkArea frame_extra, WorkArea area) {
  // The frame's share comes off first: with a content height of 800, an area of 768 and a frame of
  // 40, the content gets 728.
  return {fit(content.width, area.width - frame_extra.width), fit(content.height, area.height - frame_extra.height)};
}

}  // namespace tessellar::shell
