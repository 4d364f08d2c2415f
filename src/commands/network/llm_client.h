#pragma once
// The language-model client: one chat-completion request to an OpenAI-compatible provider on the
// page's behalf, and the provider connection test. Nothing is kept between calls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/args.h"
#include "commands/dispatcher.h"

namespace commands::network {

inline constexpr std::chrono::milliseconds kChatCompletionTimeout{60'000};
inline constexpr std::chrono::milliseconds kConnectionTestTimeout{10'000};

// Settings of the HTTP client of one call. The commands use the fixed time limits; tests shorten
// them and may add their own trust root.
struct ClientSettings {
  std::chrono::milliseconds timeout;
  std::string ca_file;
};

struct CallLlmApiArgs {
  std::string provider_id;
  std::string base_url;
  std::string api_key;
  std::string model_id;
  std::optional<std::string> flow_id;
  std::optional<std::string> user_id;
  std::optional<std::string> ai_process_mode;
  std::optional<std::string> mode;
  std::optional<std::string> style;
  std::optional<bool> industries_present;
  std::optional<uint32_t> industries_count;
  std::optional<bool> translate_enabled;
  std::optional<std::string> translate_target;
  std::string system_prompt;
  std::string user_text;
  float temperature = 0.3F;
  std::optional<uint32_t> max_tokens;
};

struct TestProviderConnectionArgs {
  std::string provider_type;
  std::string provider_id;
  std::string base_url;
  std::string api_key;
  std::string model_id;
};

// The record readers; a field they refuse rejects the call through args.refuse("args", ...).
CallLlmApiArgs read_call_llm_api_args(const Args& args, const Json& record);
TestProviderConnectionArgs read_test_provider_connection_args(const Args& args, const Json& record);

// The command bodies.
Answer llm_chat_completion(const CallLlmApiArgs& args, const ClientSettings& client = {kChatCompletionTimeout, {}});
Answer provider_connection_test(const TestProviderConnectionArgs& args,
                                const ClientSettings& client = {kConnectionTestTimeout, {}});

// The endpoint for a provider's base URL: trimmed, trailing slashes dropped, "/chat/completions"
// appended unless it already ends so.
std::string chat_completions_url(std::string_view base_url);
// At most the first `limit` Unicode characters of a UTF-8 text; nothing marks the cut.
std::string truncate_chars(std::string_view text, std::size_t limit);

// Helpers shared with the tests.
std::string_view trim_unicode_whitespace(std::string_view text);
// Widened to double and rounded to two decimals, halves away from zero.
double round_temperature(float temperature);
// The text with every echo of the (trimmed) key replaced by "***", so none shows it: the key
// itself, JSON-escaped or URL-encoded, and any run of its first eight or more characters.
std::string redact_key(std::string_view text, std::string_view api_key);
// The request body of a chat completion and of the connection test, compact, keys ascending.
std::string chat_completion_body(const CallLlmApiArgs& args);
std::string connection_test_body(std::string_view model_id);

}  // namespace commands::network
