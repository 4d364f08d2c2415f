// Which monitor's work area a window belongs to, on made-up monitor layouts.
#include <gtest/gtest.h>

#include "platform/monitors.h"

namespace {

using platform::MonitorAreas;
using platform::ScreenRect;
using platform::work_area_for;

// Left: 1920x1080 with a 40 px panel at the bottom; right: 1280x1024, marked primary, with a
// 30 px panel at the top.
const MonitorAreas kLeft{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, false};
const MonitorAreas kRight{{1920, 0, 1280, 1024}, {1920, 30, 1280, 994}, true};

TEST(Monitors, AWindowBelongsToTheMonitorShowingMostOfItElseToThePrimaryOne) {
  struct Case {
    const char* what;
    ScreenRect window;
    std::vector<MonitorAreas> monitors;
    std::optional<ScreenRect> expected;
  };
  const Case cases[] = {
      {"inside the left monitor", {100, 100, 60, 60}, {kLeft, kRight}, kLeft.work_area},
      {"inside the right monitor", {2500, 500, 60, 60}, {kLeft, kRight}, kRight.work_area},
      {"across the border, mostly right", {1900, 500, 60, 60}, {kLeft, kRight}, kRight.work_area},
      {"across the border, mostly left", {1880, 500, 60, 60}, {kLeft, kRight}, kLeft.work_area},
      {"over the left panel only", {100, 1045, 60, 30}, {kLeft, kRight}, kLeft.work_area},
      {"where an unplugged monitor was", {4000, 300, 60, 60}, {kLeft, kRight}, kRight.work_area},
      {"below the right monitor's shorter bottom", {2000, 1030, 60, 40}, {kLeft, kRight}, kRight.work_area},
      {"far off, no primary: the first", {-500, -500, 60, 60}, {kLeft, {kRight.geometry, kRight.work_area, false}},
       kLeft.work_area},
      {"touching an edge is not showing", {1920 - 60, 1080, 60, 60}, {kLeft}, kLeft.work_area},
      {"no monitors", {0, 0, 60, 60}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(work_area_for(c.window, c.monitors), c.expected) << c.what;
}

}  // namespace
