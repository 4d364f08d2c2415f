#pragma once
// Which monitor a window belongs to, in the shell's logical pixels. Kept apart from GDK so the
// choice can be tested with made-up monitor layouts.
#include <optional>
#include <vector>

namespace platform {

struct ScreenRect {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct MonitorAreas {
  ScreenRect geometry;   // the whole monitor
  ScreenRect work_area;  // without panels and docks
  bool primary = false;
};

// The work area of the monitor that shows the largest part of `window`. A window that no
// monitor shows at all (left behind by a screen that was unplugged or shrunk) belongs to the
// primary monitor, or to the first one when none is marked primary. No monitors: none.
std::optional<ScreenRect> work_area_for(const ScreenRect& window, const std::vector<MonitorAreas>& monitors);

}  // namespace platform
