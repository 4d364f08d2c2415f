#pragma once
#include <string>

namespace lib {
// A random (version 4) UUID in its lower-case hyphenated text form.
std::string new_uuid_v4();
}  // namespace lib
