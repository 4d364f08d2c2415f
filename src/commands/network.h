#pragma once
// The language-model client's commands; each reads its `args` record itself (network/llm_client).
#include "commands/args.h"

namespace commands {

Answer test_provider_connection(const Args& args, const Json& record);
Answer call_llm_api(const Args& args, const Json& record);

}  // namespace commands
