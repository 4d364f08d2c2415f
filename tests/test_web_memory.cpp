// The memory-pressure settings our web processes get: WebKit takes each value only when it fits
// the others as they stand when it is set, and silently keeps its default otherwise.
#include <gtest/gtest.h>

#include "platform/linux/desktop/web_views.h"

namespace {

using platform::gtk::WebMemoryBudget;

TEST(WebMemoryBudget, EveryValueReachesTheSettingsAndNothingIsKilled) {
  const WebMemoryBudget budgets[] = {
      platform::gtk::kWebMemoryBudget,
      {.limit_mb = 100, .conservative = 0.9, .strict = 0.95, .poll_seconds = 5},  // above WebKit's default strict
      {.limit_mb = 4000, .conservative = 0.1, .strict = 0.2, .poll_seconds = 60},  // below its default conservative
  };
  for (const auto& b : budgets) {
    SCOPED_TRACE(b.limit_mb);
    WebKitMemoryPressureSettings* s = platform::gtk::new_memory_pressure_settings(b);
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(s), b.limit_mb);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(s), b.conservative);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(s), b.strict);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(s), b.poll_seconds);
    EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(s), 0.0);
    webkit_memory_pressure_settings_free(s);
  }
}

}  // namespace
