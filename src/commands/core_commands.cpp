#include <fmt/format.h>

#include "commands/handlers.h"

namespace commands {

std::string greet(const std::string& name) {
  return fmt::format("你好, {}! 来自 Sorvanel 核心后端的问候。", name);
}

Answer get_config(state::AppState& /*state*/) { return lib::fail(std::string("命令暂不可用: get_config")); }

}  // namespace commands
