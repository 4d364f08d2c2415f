// The core commands: the greeting and the configuration.
#include <fmt/format.h>

#include "commands/core_commands.h"
#include "commands/groups.h"
#include "state/app_state.h"

namespace commands {

std::string greet(const std::string& name) {
  return fmt::format("你好, {}! 来自 Sorvanel 核心后端的问候。", name);
}

Answer get_config(state::AppState& state) {
  auto config = state.config_manager.get_cached_config();
  // The page sees the outermost message only, without the chain of causes.
  if (!config) return lib::fail(config.error().message());
  return Json(core::config::to_json(*config));
}

CommandTable core_commands() {
  return {
      sync("greet", greet, text("name")),
      sync("get_config", get_config, app_state),
  };
}

}  // namespace commands
