#pragma once
// The core commands: the greeting and the configuration.
#include <string>

#include "commands/args.h"

namespace state {
struct AppState;
}

namespace commands {

std::string greet(const std::string& name);
Answer get_config(state::AppState& state);

}  // namespace commands
