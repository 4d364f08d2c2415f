/*
 * Has libuuid fill a binary id, then prints it.
 */
#include "lib/uuid.h"

#include <uuid/uuid.h>

namespace lib {
std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}
}  // namespace lib
