#pragma once
// A moment in the system's local time zone.
#include <chrono>
#include <ctime>

namespace platform {

struct LocalTime {
  std::tm fields{};              // calendar fields as std::localtime gives them
  long utc_offset_seconds = 0;  // east of UTC positive
};

// Thread-safe, unlike std::localtime.
LocalTime local_time(std::time_t t);

}  // namespace platform
