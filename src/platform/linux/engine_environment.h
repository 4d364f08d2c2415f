#pragma once
// Variables this process puts in its own environment for the web engine's processes, which inherit
// it. Programs started for the user (a browser for a link, a file manager for a folder) are
// started without them.
#include <string>
#include <vector>

namespace platform {

// Sets `name` to `value` unless it is set already: a value the user set is kept, and is passed
// on to the programs we start like any other.
void set_engine_variable(const char* name, const char* value);

// The names set by set_engine_variable.
std::vector<std::string> engine_variables();

}  // namespace platform
