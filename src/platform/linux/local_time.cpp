/*
 * Splits a timestamp into local calendar fields.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {

LocalTime local_time(std::time_t t) {
  LocalTime out;
  localtime_r(&t, &out.fields);
  // Positive east of Greenwich: UTC+1 gives 3600.
  out.utc_offset_seconds = out.fields.tm_gmtoff;
  return out;
}

}  // namespace platform
