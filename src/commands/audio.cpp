// Placeholder handlers, until this group is built.
#include "commands/handlers.h"

namespace commands {

Answer set_system_mute(bool /*mute*/) {
  return lib::fail(std::string("命令暂不可用: set_system_mute"));
}

Answer get_system_mute() {
  return lib::fail(std::string("命令暂不可用: get_system_mute"));
}

}  // namespace commands
