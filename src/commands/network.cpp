// Placeholder handlers, until this group is built.
#include "commands/handlers.h"

namespace commands {

Answer test_provider_connection(const Args& /*args*/, const Json& /*record*/) {
  return lib::fail(std::string("命令暂不可用: test_provider_connection"));
}

Answer call_llm_api(const Args& /*args*/, const Json& /*record*/) {
  return lib::fail(std::string("命令暂不可用: call_llm_api"));
}

}  // namespace commands
