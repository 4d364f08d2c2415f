/*
 * Measures how much of the window each monitor covers and takes the largest share, with a fallback
 * when there is none.
 */
#include "platform/monitors.h"

#include <algorithm>

namespace platform {
namespace {

// Spans 0 to 1920 and 1800 to 2600 share 1920 - 1800 = 120; a negative span means a gap and gives
// 0.
long long overlap(const ScreenRect& a, const ScreenRect& b) {
  long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::optional<ScreenRect> work_area_for(const ScreenRect& window, const std::vector<MonitorAreas>& monitors) {
  if (monitors.empty()) return std::nullopt;
  const MonitorAreas* best = nullptr;
  long long best_overlap = 0;
  for (const auto& m : monitors) {
    long long o = overlap(window, m.geometry);
    // Strictly greater, so the first of equal monitors wins.
    if (o > best_overlap) {
      best_overlap = o;
      best = &m;
    }
  }
  if (!best) {
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const MonitorAreas& m) { return m.primary; });
    best = primary != monitors.end() ? &*primary : &monitors.front();
  }
  return best->work_area;
}

}  // namespace platform
