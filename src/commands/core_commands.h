#pragma once
// The configuration command, which tests call directly; the group's commands are declared in the
// table at the end of core_commands.cpp.
#include <string>

#include "commands/args.h"

namespace state {
struct AppState;
}

namespace commands {

Answer get_config(state::AppState& state);

}  // namespace commands
