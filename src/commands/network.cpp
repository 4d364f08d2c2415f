// The language-model client's commands. Both run on the worker pool and read their `args`
// record there; the work itself is in network/llm_client.
#include "commands/groups.h"
#include "commands/network/llm_client.h"

namespace commands {

Answer test_provider_connection(const Args& args, const Json& record) {
  return network::provider_connection_test(network::read_test_provider_connection_args(args, record));
}

Answer call_llm_api(const Args& args, const Json& record) {
  return network::llm_chat_completion(network::read_call_llm_api_args(args, record));
}

CommandTable language_model_commands() {
  return {
      async("test_provider_connection", test_provider_connection, arguments, record("args")),
      async("call_llm_api", call_llm_api, arguments, record("args")),
  };
}

}  // namespace commands
