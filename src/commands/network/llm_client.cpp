/*
 * Sends chat-completion and connection-test POSTs to a language-model provider and turns each
 * outcome into a JSON result or an error text. A record reader first copies the page's fields into
 * an argument struct; the command then rejects blank fields, builds URL, body and credential
 * header, calls http_post once, and reads status before body. Provider text that ends up in an
 * error message passes through redact_key, and the error body is cut only after that. The chat
 * command also writes structured log events that share one request id. No state is carried from
 * one call to the next.
 */
#include "commands/network/llm_client.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "commands/network/http_post.h"
#include "lib/bounded_json.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "lib/uuid.h"

namespace commands::network {
namespace {

constexpr logging::Logger kLog{"commands::network"};
constexpr const char* kChatPath = "/chat/completions";
constexpr std::size_t kErrorBodyChars = 200;

// ---------------------------------------------------------------- text helpers

// The code point at the start of `s` and its length in bytes; length 0 when the bytes do not have
// the shape of a UTF-8 sequence. Looser than lib::decode_utf8_char: overlong forms and surrogates
// are decoded as they stand, so an overlong-encoded space is trimmed too.
std::pair<uint32_t, std::size_t> first_code_point(std::string_view s) {
  if (s.empty()) return {0, 0};
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return {c, 1};
  // The high bits of the lead byte give the length. A continuation byte (10xxxxxx) or a byte from
  // 0xF8 up fits no pattern and gives 0, which callers take as "stop here".
  std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || s.size() < len) return {0, 0};
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For E3 80 80 this leaves 3, and two rounds of the loop shift it to 0x3000, the
  // ideographic space.
  uint32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[k]);
    if ((cc & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (cc & 0x3F);
  }
  return {cp, len};
}

// Takes a decoded code point, not a byte: 0x85 and 0xA0 occur as continuation bytes inside other
// characters. U+200B and U+FEFF are not in the set, so a text holding just one of them is not
// blank.
bool is_unicode_whitespace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_blank(std::string_view s) { return trim_unicode_whitespace(s).empty(); }

// Both letter cases count, so "%2f" and "%2F" are recognised alike.
int hex_value(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// The value of exactly `digits` hex digits at the start of `s`, or -1.
long hex_number(std::string_view s, std::size_t digits) {
  // Checked before the loop so that s[k] stays in range when an escape is cut off at the end of
  // the text.
  if (s.size() < digits) return -1;
  long v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    int d = hex_value(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The length of the form in which `text` holds the key's byte `c` at `at`: the byte itself, its
// JSON escape ("\/", "\u002f" ...) or its URL encoding ("%2F", "+" for a space); 0 when none.
std::size_t key_char_form_at(std::string_view text, std::size_t at, unsigned char c) {
  // `at` may equal text.size(), which gives an empty rest; substr would throw beyond that.
  // redact_key moves on only by lengths returned from here, so it cannot overshoot.
  std::string_view rest = text.substr(at);
  if (rest.empty()) return 0;
  if (static_cast<unsigned char>(rest[0]) == c) return 1;
  // A malformed escape makes hex_number return -1, which can't equal a byte value of 0 to 255, so
  // it falls through to 0. For '/' the text "%2F" gives 0x2F and a length of 3.
  if (rest[0] == '%') return hex_number(rest.substr(1), 2) == c ? 3 : 0;
  if (rest[0] == '+') return c == ' ' ? 1 : 0;
  if (rest[0] != '\\' || rest.size() < 2) return 0;
  static constexpr std::pair<char, char> kShortEscapes[] = {{'/', '/'},  {'"', '"'},  {'\\', '\\'}, {'b', '\b'},
                                                            {'f', '\f'}, {'n', '\n'}, {'r', '\r'},   {'t', '\t'}};
  for (auto [escape, meaning] : kShortEscapes) {
    // The first matching escape letter settles the answer: "\n" can stand for a line feed and
    // nothing else, so there is no point in trying further forms.
    if (rest[1] == escape) return static_cast<unsigned char>(meaning) == c ? 2 : 0;
  }
  if (rest[1] == 'u' && c < 0x80) return hex_number(rest.substr(2), 4) == c ? 6 : 0;
  return 0;
}

// ---------------------------------------------------------------- record reading

// Why a field of the request record was refused; every refusal names the field.
std::string field_refusal(const lib::Refusal& r) {
  using Problem = lib::Refusal::Problem;
  using lib::Want;
  if (r.problem == Problem::NotAnObject)
    return fmt::format("invalid type: {}, expected an object", lib::kind_of(*r.value));
  if (r.problem == Problem::Missing) return fmt::format("missing field `{}`", r.key);
  // A wrong type and a number out of range share this text, which is why it shows the value itself
  // as well as its kind.
  if (r.want == Want::U32)
    return fmt::format("invalid value: {} {} for `{}`, expected an integer from 0 to 4294967295",
                       lib::kind_of(*r.value), r.value->dump(), r.key);
  if (r.want == Want::F32 && r.problem == Problem::OutOfRange) return lib::f32_range_text(*r.value, r.key);
  // The number case is the fallback, so a newly read kind of field needs its own branch here or it
  // will be described as a number.
  const char* expected = r.want == Want::String ? "a string" : r.want == Want::Boolean ? "a boolean" : "a number";
  return fmt::format("invalid type: {} for `{}`, expected {}", lib::kind_of(*r.value), r.key, expected);
}

// Asks for an object before handing the reader out, so both record readers make that check ahead
// of their first field.
lib::JsonReader record_reader(const Args& args, const Json& record) {
  auto reader = args.record_fields("args", record, field_refusal);
  reader.require_object();
  return reader;
}

// ---------------------------------------------------------------- log events

// One structured event rendered as name=value fields; texts are quoted (control characters
// escaped, so a field can never start a line of its own) and the API key is masked in each.
class EventFields {
 public:
  // The key must be in place before the first text() call, since text() masks with it. These four
  // fields open each event in the same order, and flow_id and request_id link the events of one
  // call.
  EventFields(std::string_view api_key, const char* event, const std::string& flow_id, const std::string& request_id)
      : key_(api_key) {
    text("component", "llm");
    text("event", event);
    text("flow_id", flow_id);
    text("request_id", request_id);
  }
  // Masking runs on the text as it was given, and quoting comes after it, so the escapes added by
  // quoting play no part in finding the key.
  EventFields& text(const char* name, std::string_view v) { return raw(name, lib::quoted(redact_key(v, key_))); }
  EventFields& flag(const char* name, bool v) { return raw(name, v ? "true" : "false"); }
  EventFields& number(const char* name, uint64_t v) { return raw(name, std::to_string(v)); }
  EventFields& real(const char* name, double v) { return raw(name, fmt::format("{}", v)); }
  // Display text made by this module (digits, "unset" or nothing).
  EventFields& display(const char* name, std::string_view v) { return raw(name, std::string(v)); }
  const std::string& line() const { return out_; }

 private:
  // Appends the value verbatim. Escaping and masking are up to the public method that calls it, so
  // outside text has to enter through text().
  EventFields& raw(const char* name, const std::string& value) {
    if (!out_.empty()) out_ += ' ';
    out_ += name;
    out_ += '=';
    out_ += value;
    return *this;
  }
  // A view, not a copy: the key string must outlive this object. In llm_chat_completion it belongs
  // to the caller's args, which outlast each event.
  std::string_view key_;
  std::string out_;
};

// An absent count prints as nothing after the equals sign, which keeps it apart from a reported 0.
std::string count_text(std::optional<uint32_t> v) { return v ? std::to_string(*v) : std::string(); }

// ---------------------------------------------------------------- requests and answers

std::pair<std::string, std::string> auth_header(const std::string& provider_id, const std::string& api_key) {
  // The comparison is exact and case-sensitive. This provider gets the bare key in its own header;
  // the others get a bearer token.
  if (provider_id == "mimo") return {"api-key", api_key};
  return {"Authorization", "Bearer " + api_key};
}

// With the replace handler, invalid UTF-8 in a prompt becomes U+FFFD in the output; the default
// handler would throw from dump() instead.
std::string dump_compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A usage count: a non-negative JSON integer that fits 32 bits; anything else is absent (a
// larger count is not cut down to a wrong smaller one).
std::optional<uint32_t> usage_count(const Json& usage, const char* key) {
  // Also covers an answer without usage, for which the caller passes a JSON null.
  if (!usage.is_object()) return std::nullopt;
  auto it = usage.find(key);
  if (it == usage.end()) return std::nullopt;
  // Must come before the signed test, because is_number_integer() is true for unsigned values too
  // and a huge one would wrap when read as int64_t. For example, 4294967296 is one past the limit
  // and comes back absent, as do -1 and the floating-point 12.0.
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(v);
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v >= 0 && v <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return static_cast<uint32_t>(v);
  }
  return std::nullopt;
}

// Checks the type at each level before going deeper, since the provider's answer may have any
// shape. A missing or mistyped level yields an empty text, not a failure.
std::string first_choice_text(const Json& answer) {
  if (!answer.is_object()) return {};
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) return {};
  const auto& first = (*choices)[0];
  if (!first.is_object()) return {};
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return {};
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return {};
  // The trimmed view points into the parsed answer, so it is copied into a string of its own
  // before returning.
  return std::string(trim_unicode_whitespace(content->get_ref<const std::string&>()));
}

// A negative span becomes 0; cast straight to unsigned it would turn into an enormous latency.
// Fractions of a millisecond are dropped.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// The failure text of a request that brought no answer.
std::string post_failure_text(const PostFailure& f, std::string_view api_key) {
  const char* label = f.kind == PostFailure::Client     ? "创建 HTTP 客户端失败: "
                      : f.kind == PostFailure::TooLarge ? "响应过大: "
                                                        : "请求失败: ";
  return label + redact_key(f.cause, api_key);
}

// An error answer's body as the message shows it: decoded, the key masked, then cut.
std::string error_excerpt(const std::string& body, std::string_view api_key) {
  // Masking has to precede the cut. If a key began five characters before the limit, cutting first
  // would leave a five-character piece, too short for redact_key to recognise. Decoding comes
  // first so that the limit counts whole characters.
  return truncate_chars(redact_key(lib::utf8_lossy(body), api_key), kErrorBodyChars);
}

std::optional<std::string> blank_field_error(const std::string& base_url, const std::string& api_key,
                                             const std::string& model_id) {
  // Reports the first blank field in this order; whitespace alone counts as blank.
  if (is_blank(base_url)) return "Base URL 不能为空";
  if (is_blank(api_key)) return "API Key 不能为空";
  if (is_blank(model_id)) return "模型 ID 不能为空";
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- public helpers

std::string_view trim_unicode_whitespace(std::string_view s) {
  // Bytes that don't decode have length 0 and end the trimming, so malformed input is kept as it
  // is. The result is a view into the argument and is valid only as long as that text is.
  while (!s.empty()) {
    auto [cp, len] = first_code_point(s);
    if (len == 0 || !is_unicode_whitespace(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // UTF-8 can't be decoded backwards, so this steps back over continuation bytes to a possible
    // lead byte, looking at no more than four bytes in all.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    auto [cp, len] = first_code_point(s.substr(start));
    // The sequence must end exactly where the text ends. For 'A' followed by a stray 0x80, `start`
    // lands on 'A' with length 1 while two bytes remain, so trimming stops.
    if (len != s.size() - start || !is_unicode_whitespace(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string chat_completions_url(std::string_view base_url) {
  std::string_view s = trim_unicode_whitespace(base_url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // A base of only slashes passes the blank check and ends up here, giving a path without a host.
  if (s.empty()) return kChatPath;
  // Keeps a full endpoint from getting the path twice: "host/v1/" becomes
  // "host/v1/chat/completions", and passing that in again changes nothing.
  if (s.ends_with(kChatPath)) return std::string(s);
  return std::string(s) + kChatPath;
}

std::string truncate_chars(std::string_view text, std::size_t limit) { return lib::utf8_prefix(text, limit); }

double round_temperature(float temperature) {
  // 0.3F widens to about 0.3000000119. Times 100 and rounded that is 30, and divided by 100 it is
  // the double that prints as 0.3, so neither body nor log shows the float's tail.
  return std::round(static_cast<double>(temperature) * 100.0) / 100.0;
}

std::string redact_key(std::string_view text, std::string_view api_key) {
  std::string_view key = trim_unicode_whitespace(api_key);
  // Required for the loop below to end: with an empty key `shortest` would be 0, each position
  // would count as a match of length 0, and `i` would stop advancing.
  if (key.empty()) return std::string(text);
  // Providers echo a key cut short too; a run of its first eight characters already gives most of
  // it away (a shorter key counts only whole).
  const std::size_t shortest = std::min<std::size_t>(key.size(), 8);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // The longest run of the key's first characters that starts here, each in any of its forms.
    std::size_t end = i, matched = 0;
    // `end` counts text bytes and `matched` key characters, and they drift apart on escaped forms.
    // With the key "abcdef/hij", the text "abcdef\/h" matches 8 characters over 9 bytes and is
    // masked.
    while (matched < key.size()) {
      std::size_t len = key_char_form_at(text, end, static_cast<unsigned char>(key[matched]));
      if (len == 0) break;
      end += len;
      ++matched;
    }
    if (matched >= shortest) {
      out += "***";
      i = end;
    } else {
      // Moves on by one byte, not by the partial match, so a key starting inside a failed run is
      // still found. With the key "abcdefgh", "ababcdefgh" fails at 0 after two characters,
      // matches at 2 and becomes "ab***".
      out += text[i++];
    }
  }
  return out;
}

std::string chat_completion_body(const CallLlmApiArgs& args) {
  Json messages = Json::array();
  // Lower-cased for the test below only; the body carries the model id as given. An id such as
  // "x-4V" therefore counts, as does one with a 'v' anywhere else in it.
  std::string model_lower = args.model_id;
  for (auto& c : model_lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // These vision models take no system message: the prompts travel as one user message.
  bool single_message =
      (args.provider_id == "glm" || args.provider_id == "zhipu") && model_lower.find('v') != std::string::npos;
  if (single_message) {
    std::string content =
        args.system_prompt.empty() ? args.user_text : args.system_prompt + "\n\n" + args.user_text;
    messages.push_back({{"content", std::move(content)}, {"role", "user"}});
  } else {
    // The system message is sent even when the prompt is empty, whereas the single-message form
    // drops an empty prompt together with its separator.
    messages.push_back({{"content", args.system_prompt}, {"role", "system"}});
    messages.push_back({{"content", args.user_text}, {"role", "user"}});
  }
  // Keys are assigned in ascending order to keep the documented layout; insert a new one at its
  // alphabetical place. An unset max_tokens is left out, not sent as null.
  Json body = Json::object();
  if (args.max_tokens) body["max_tokens"] = *args.max_tokens;
  body["messages"] = std::move(messages);
  body["model"] = args.model_id;
  body["temperature"] = round_temperature(args.temperature);
  return dump_compact(body);
}

std::string connection_test_body(std::string_view model_id) {
  Json body = Json::object();
  // A tiny limit is enough, because the test looks at the status and not at the generated text.
  body["max_tokens"] = 5;
  // The message is spelled out as one Json because Json::array takes its list as elements: given
  // directly, the two pairs would become two small arrays instead of one object.
  body["messages"] = Json::array({Json{{"content", "Hi"}, {"role", "user"}}});
  body["model"] = std::string(model_id);
  return dump_compact(body);
}

// ---------------------------------------------------------------- records

CallLlmApiArgs read_call_llm_api_args(const Args& args, const Json& record) {
  auto r = record_reader(args, record);
  CallLlmApiArgs a;
  a.provider_id = r.string("providerId");
  a.base_url = r.string("baseUrl");
  a.api_key = r.string("apiKey");
  a.model_id = r.string("modelId");
  a.flow_id = r.opt_string("flowId");
  a.user_id = r.opt_string("userId");
  a.ai_process_mode = r.opt_string("aiProcessMode");
  a.mode = r.opt_string("mode");
  a.style = r.opt_string("style");
  a.industries_present = r.opt_boolean("industriesPresent");
  a.industries_count = r.opt_uint32("industriesCount");
  a.translate_enabled = r.opt_boolean("translateEnabled");
  a.translate_target = r.opt_string("translateTarget");
  a.system_prompt = r.string("systemPrompt");
  a.user_text = r.string("userText");
  // Repeats the default of CallLlmApiArgs::temperature; change the two together.
  a.temperature = r.f32_or("temperature", 0.3F);
  a.max_tokens = r.opt_uint32("maxTokens");
  return a;
}

TestProviderConnectionArgs read_test_provider_connection_args(const Args& args, const Json& record) {
  auto r = record_reader(args, record);
  TestProviderConnectionArgs a;
  a.provider_type = r.string("providerType");
  a.provider_id = r.string("providerId");
  a.base_url = r.string("baseUrl");
  a.api_key = r.string("apiKey");
  a.model_id = r.string("modelId");
  return a;
}

// ---------------------------------------------------------------- commands

Answer llm_chat_completion(const CallLlmApiArgs& args, const ClientSettings& client) {
  // Taken before any work, so the reported latency includes building and logging the request as
  // well as the network time.
  const auto start = std::chrono::steady_clock::now();
  // Comes before the id and the first event, so a call refused for a blank field leaves no log
  // line.
  if (auto blank = blank_field_error(args.base_url, args.api_key, args.model_id)) return lib::fail(*blank);

  const std::string url = chat_completions_url(args.base_url);
  const double temperature = round_temperature(args.temperature);
  const std::string request_id = "llm_" + lib::new_uuid_v4();
  const std::string flow_id = args.flow_id.value_or("");
  auto [auth_name, auth_value] = auth_header(args.provider_id, args.api_key);

  {
    // Only host and path are logged, not the URL as a whole. If it doesn't parse, both fields are
    // empty and the call still goes on to http_post.
    auto parts = url_host_and_path(url);
    EventFields e(args.api_key, "llm.request", flow_id, request_id);
    e.text("user_id", args.user_id.value_or(""))
        .text("ai_process_mode", args.ai_process_mode.value_or("local"))
        .text("mode", args.mode.value_or(""))
        .text("style", args.style.value_or(""))
        .flag("has_style", args.style && !is_blank(*args.style))
        .flag("industries_present", args.industries_present.value_or(false))
        .number("industries_count", args.industries_count.value_or(0))
        .flag("translate_enabled", args.translate_enabled.value_or(false))
        .text("translate_target", args.translate_target.value_or(""))
        .text("provider", args.provider_id)
        .text("model", args.model_id)
        .text("base_url_host", parts ? parts->host : "")
        .text("path", parts ? parts->path : "")
        .number("timeout_ms", static_cast<uint64_t>(client.timeout.count()))
        .real("temperature", temperature)
        .display("max_tokens", args.max_tokens ? std::to_string(*args.max_tokens) : "unset")
        .display("headers_keys", "[Content-Type," + auth_name + "]")
        .flag("auth_present", true);
    // Written before sending, so a request that later times out has still left its event. It
    // carries header names but no header values, and neither of the prompts.
    kLog.info("{}", e.line());
  }

  PostRequest request;
  request.url = url;
  request.body = chat_completion_body(args);
  request.headers = {{"Content-Type", "application/json"}, {auth_name, auth_value}};
  request.timeout = client.timeout;
  request.ca_file = client.ca_file;
  auto sent = http_post(request);
  // A transport failure is returned to the caller without an llm.error event; that event is for
  // answers with a status outside 2xx.
  if (!sent) return lib::fail(post_failure_text(sent.error(), args.api_key));
  const PostResponse& answer = *sent;
  // Measured to the arrival of the head, so a long or slow body doesn't raise the figure.
  const uint64_t latency_ms = elapsed_ms(start, answer.head_at);
  const auto status = static_cast<uint64_t>(answer.status);

  // Redirects are not followed, so a 3xx answer is treated as an error here too.
  if (answer.status < 200 || answer.status > 299) {
    std::string excerpt = error_excerpt(answer.body, args.api_key);
    EventFields e(args.api_key, "llm.error", flow_id, request_id);
    e.number("status", status).number("latency_ms", latency_ms).text("error", excerpt);
    kLog.error("{}", e.line());
    return lib::fail(fmt::format("LLM API 错误 ({}): {}", answer.status, excerpt));
  }

  // Only a few shallow fields are read; a deeply nested answer is not built at all.
  lib::BoundedJson bounded;
  try {
    // Decoded leniently first, so that a stray invalid byte becomes a replacement character and
    // doesn't make the parser reject the whole answer.
    bounded = lib::parse_bounded_json(lib::utf8_lossy(answer.body));
  } catch (const nlohmann::json::exception& e) {
    // The parser's message can quote the input near the error, and that input may echo the key.
    return lib::fail("解析响应 JSON 失败: " + redact_key(e.what(), args.api_key));
  }
  // Excess depth is reported by this flag and not by an exception, so it must be tested before the
  // value is used.
  if (bounded.too_deep) return lib::fail("解析响应 JSON 失败: " + lib::too_deep_text());
  const Json& parsed = bounded.value;
  const Json* usage = nullptr;
  if (parsed.is_object()) {
    auto it = parsed.find("usage");
    if (it != parsed.end()) usage = &*it;
  }
  // A shared null stands in for a missing usage object, so all three counts come out absent and
  // the call still succeeds.
  static const Json kNone;
  const auto& u = usage != nullptr ? *usage : kNone;
  auto prompt = usage_count(u, "prompt_tokens");
  auto completion = usage_count(u, "completion_tokens");
  auto total = usage_count(u, "total_tokens");
  std::string text = first_choice_text(parsed);

  {
    // Records the counts but not the generated text.
    EventFields e(args.api_key, "llm.response", flow_id, request_id);
    e.number("status", status)
        .number("latency_ms", latency_ms)
        .display("usage_prompt_tokens", count_text(prompt))
        .display("usage_completion_tokens", count_text(completion))
        .display("usage_total_tokens", count_text(total));
    kLog.info("{}", e.line());
  }

  // An absent count reaches the page as null, so it can't be mistaken for zero tokens.
  auto count_json = [](std::optional<uint32_t> v) { return v ? Json(*v) : Json(nullptr); };
  Json result = Json::object();
  result["text"] = std::move(text);
  result["promptTokens"] = count_json(prompt);
  result["completionTokens"] = count_json(completion);
  result["totalTokens"] = count_json(total);
  result["latencyMs"] = latency_ms;
  return result;
}

Answer provider_connection_test(const TestProviderConnectionArgs& args, const ClientSettings& client) {
  const auto start = std::chrono::steady_clock::now();
  // Tested before the blank fields, so an unsupported type gets this message even when the rest of
  // the form is empty.
  if (args.provider_type != "llm")
    return lib::fail("当前仅支持测试 LLM 服务商连接（cloud-asr 请在应用内实际使用或通过服务端测试）");
  if (auto blank = blank_field_error(args.base_url, args.api_key, args.model_id)) return lib::fail(*blank);

  auto [auth_name, auth_value] = auth_header(args.provider_id, args.api_key);
  PostRequest request;
  // URL and credential header come from the same helpers as the chat command, so the test reaches
  // the endpoint a real request would use.
  request.url = chat_completions_url(args.base_url);
  request.body = connection_test_body(args.model_id);
  request.headers = {{"Content-Type", "application/json"}, {auth_name, auth_value}};
  request.timeout = client.timeout;
  request.ca_file = client.ca_file;
  auto sent = http_post(request);
  if (!sent) return lib::fail(post_failure_text(sent.error(), args.api_key));
  const PostResponse& answer = *sent;
  const uint64_t latency_ms = elapsed_ms(start, answer.head_at);

  // Any 2xx answers the question "does it respond"; the body is not looked at.
  if (answer.status < 200 || answer.status > 299)
    return lib::fail(fmt::format("API 错误 ({}): {}", answer.status, error_excerpt(answer.body, args.api_key)));
  Json result = Json::object();
  result["success"] = true;
  result["message"] = "连接成功";
  // Snake case here, while the chat result says latencyMs; the page reads each under its own name.
  result["latency_ms"] = latency_ms;
  return result;
}

}  // namespace commands::network
