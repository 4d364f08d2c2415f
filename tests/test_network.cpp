// The language-model client against a loopback fake provider: the exact request on the wire,
// the reading of answers, the error texts, the time limits, the log events and the safety rules
// (TLS checks, no redirects, no control characters in headers, the key never shown).
#include "commands/network/llm_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "commands/dispatcher.h"
#include "lib/logging.h"
#include "lib/product.h"
#include "lib/text.h"
#include "log_capture.h"
#include "test_support.h"

using namespace std::chrono_literals;
using commands::Answer;
using commands::Json;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::CaptureSink;
using testing_support::LogRecord;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace net = commands::network;
namespace fs = std::filesystem;

// The environment of this process, handed on to the openssl child that TlsServer starts.
extern char** environ;

namespace {

// ------------------------------------------------------------------ the fake provider

// What the fake answers to every request.
struct Script {
  std::string head;  // status line and headers with the closing blank line; empty: never answer
  std::string body;  // sent after the head (and after body_delay)
  // Lets a test tell the arrival of the head from the arrival of the body.
  std::chrono::milliseconds body_delay{0};
  bool hang_after_body = false;  // keep the connection open instead of closing it
};

// Builds a complete answer whose Content-Length is the body's size in bytes. Each line in
// extra_headers must bring its own \r\n, because the blank line that ends the head follows
// directly.
Script answer(int status, std::string body, std::string extra_headers = "") {
  Script s;
  s.head = "HTTP/1.1 " + std::to_string(status) + " Fake\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n";
  s.body = std::move(body);
  return s;
}

// Announces a body of `announced` bytes, sends `sent` and then breaks off (or hangs).
Script broken_body(int status, std::size_t announced, std::string sent, bool hang) {
  // The filler body only serves to get the wanted Content-Length into the head and is then
  // replaced. broken_body(200, 100, `{"choices":`, false) announces 100 bytes, sends 11 and
  // closes.
  Script s = answer(status, std::string(announced, 'x'));
  s.body = std::move(sent);
  s.hang_after_body = hang;
  return s;
}

// A body without a length: it ends when the connection closes.
Script close_delimited(int status, std::string body) {
  Script s;
  s.head = "HTTP/1.1 " + std::to_string(status) + " Fake\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  s.body = std::move(body);
  return s;
}

// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 that records the raw bytes of each
// request and answers with its script.
class FakeProvider {
 public:
  explicit FakeProvider(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back. Fakes can
    // therefore run side by side.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Once listen has succeeded, the kernel queues connections, so a client may connect as soon as
    // the constructor returns, even before the thread reaches accept.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0)
      throw std::runtime_error("fake provider: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The pipe lets the destructor interrupt a poll that would otherwise wait without limit.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake provider: pipe");
    // Started last, because the thread uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeProvider() {
    // The order matters: set the flag, wake the thread, join it, and only then close the
    // descriptors it polls. The byte in the pipe is never read, so every later poll of the thread
    // returns at once as well.
    stop_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int port() const { return port_; }
  // The path is appended as it stands; url("") gives a base URL with no path at all.
  std::string url(const std::string& path = "/v1") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy made under the lock, because the server thread may be adding a request
  // meanwhile.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for `fd` to become readable; false when the fake is stopping or the time ran out.
  bool wait_readable(int fd, int timeout_ms = -1) {
    // The second entry watches the wake pipe. A timeout of -1 waits without limit.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, timeout_ms);
    // A hang-up of the peer also counts as readable; the recv that follows then returns 0 and the
    // caller stops.
    return n > 0 && !(fds[1].revents & POLLIN) && !stop_;
  }
  // A sleep that the destructor can cut short: it waits on the wake pipe alone, and a timeout is
  // the normal end.
  void pause(std::chrono::milliseconds d) {
    pollfd fd{wake_[0], POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(d.count()));
  }
  static void send_all(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      // The client may hang up in the middle of a body, as it does with an answer over the size
      // cap. MSG_NOSIGNAL turns that into an error return instead of a SIGPIPE, which would end
      // the test process.
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // Header names are case-insensitive, so the search runs on a lower-case copy. The leading \r\n
  // ties the match to the start of a line. Without the header the length is 0, and the request
  // ends with its head.
  static std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // 17 is the length of the search text: two characters of line break and 15 of
    // "content-length:". stoul skips the blank after the colon and stops at the line's end.
    return std::stoul(lower.substr(at + 17));
  }

  void serve() {
    // Ends when the wake pipe is written. Connections are served one after the other, so a client
    // that is kept hanging holds up the next one.
    while (wait_readable(listen_fd_)) {
      int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      handle(conn);
      ::close(conn);
    }
  }

  void handle(int conn) {
    std::string raw;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    // Reads until the head is complete and then as many body bytes as it announces. With the blank
    // line found at 200 and a length of 50, the loop ends once raw holds 254 bytes.
    while (head_end == std::string::npos || raw.size() < head_end + 4 + content_length(raw.substr(0, head_end))) {
      // A client that sends nothing for 5 s is dropped and its request is not recorded.
      if (!wait_readable(conn, 5000)) return;
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      // A connection closed early still gets recorded with whatever came, even nothing. Tests that
      // expect no requests therefore notice a bare connection too.
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) head_end = raw.find("\r\n\r\n");
    }
    {
      // Recorded before the answer goes out, so a test that has its answer is sure to find the
      // request in requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(raw);
    }
    if (script_.head.empty()) {
      wait_until_closed(conn);  // never answers
      return;
    }
    send_all(conn, script_.head);
    if (script_.body_delay.count() > 0) pause(script_.body_delay);
    send_all(conn, script_.body);
    if (script_.hang_after_body) wait_until_closed(conn);
  }

  // Until the client gives up (or the fake stops).
  void wait_until_closed(int conn) {
    char buf[512];
    // Input is thrown away; recv returns 0 when the client closes, which ends the loop.
    while (wait_readable(conn) && ::recv(conn, buf, sizeof buf, 0) > 0) {
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  // Written by the thread that destroys the fake and read by the server thread, hence atomic.
  std::atomic<bool> stop_{false};
  // Guards requests_, the one container both threads touch. Mutable so that the const requests()
  // can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// ------------------------------------------------------------------ calling the commands

constexpr const char* kKey = "sk-test-4f9c2d7e1b3a5c8f";

// A valid record without the optional fields, which the tests then add or override. The prompt
// texts are distinctive, so a search of the log can prove their absence.
Json llm_args(const std::string& base_url) {
  return Json{{"providerId", "deepseek"}, {"baseUrl", base_url}, {"apiKey", kKey},
              {"modelId", "deepseek-chat"}, {"systemPrompt", "SYSTEM-PROMPT-TEXT"}, {"userText", "USER-TEXT-BODY"}};
}
Json test_args(const std::string& base_url) {
  return Json{{"providerType", "llm"}, {"providerId", "deepseek"}, {"baseUrl", base_url}, {"apiKey", kKey},
              {"modelId", "deepseek-chat"}};
}

// The second member is a CA file and stays empty here; the TLS test fills it to trust its own
// issuer.
net::ClientSettings quick(std::chrono::milliseconds timeout = 2s) { return {timeout, {}}; }

// Goes through the real argument reader and then straight to the client, without the dispatcher,
// so that a test can choose its own time limit.
Answer call_llm(const Json& record, const net::ClientSettings& client = quick()) {
  Json outer{{"args", record}};
  commands::Args a("call_llm_api", outer);
  return net::llm_chat_completion(net::read_call_llm_api_args(a, outer["args"]), client);
}
Answer test_provider(const Json& record, const net::ClientSettings& client = quick()) {
  Json outer{{"args", record}};
  commands::Args a("test_provider_connection", outer);
  return net::provider_connection_test(net::read_test_provider_connection_args(a, outer["args"]), client);
}

// Through the dispatcher and its worker pool, exactly as the page calls.
Answer dispatch(const std::string& command, Json args) {
  // A dispatcher of its own for each call, with two workers. The answer comes through a callback,
  // so get() blocks until it has arrived, and `done` outlives the callback's use of it.
  commands::Dispatcher d(commands::Context{}, std::make_shared<commands::WorkerPool>(2));
  std::promise<Answer> done;
  EXPECT_TRUE(d.dispatch(command, std::move(args), [&](Answer a) { done.set_value(std::move(a)); }));
  return done.get_future().get();
}

// Turns a success into text as well, so a test that expects an error prints the unexpected answer
// instead of asking a success for its error.
std::string error_of(const Answer& a) { return a.ok() ? "<ok: " + a.value().dump() + ">" : a.error(); }

// The request curl puts on the wire for our POST.
std::string wire_request(int port, const std::string& path, const std::string& auth_line, const std::string& body) {
  // Compared byte for byte, so header order and spelling count. auth_line is the full header
  // without its line break, and the length is in bytes, which matters for Chinese text.
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: */*\r\nContent-Type: application/json\r\n" + auth_line +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kOkAnswer =
    R"({"choices":[{"message":{"role":"assistant","content":"ok"}}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})";

class Network : public testing::Test {
 protected:
  // Each test gets an empty sink. TearDown installs an empty list, so later tests do not write
  // into a sink of this one.
  void SetUp() override {
    // Loopback only: a proxy from the environment must not see the fake's traffic.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    sink_ = std::make_shared<CaptureSink>();
    logging::install({sink_});
  }
  void TearDown() override { logging::install({}); }
  std::vector<LogRecord> llm_events() {
    std::vector<LogRecord> out;
    for (auto& e : sink_->records())
      if (e.target == "commands::network") out.push_back(e);
    return out;
  }
  std::shared_ptr<CaptureSink> sink_;
};

// ------------------------------------------------------------------ pure helpers

TEST(ChatCompletionsUrl, TrimsDropsTrailingSlashesAndAppendsOnce) {
  // Blanks around the URL go first, the ideographic space U+3000 included, then all trailing
  // slashes. The endpoint is appended unless it is already there: "/v1/chat/completions//" loses
  // its slashes and gains nothing, while "///" shrinks to nothing and leaves only the endpoint.
  struct Case {
    const char* base;
    const char* url;
  } cases[] = {
      {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
      {"  https://api.example.com/v1///  ", "https://api.example.com/v1/chat/completions"},
      {"\u3000https://api.example.com/v1/\t", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/chat/completions//", "https://api.example.com/v1/chat/completions"},
      {"///", "/chat/completions"},
      {"", "/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::chat_completions_url(c.base), c.url) << c.base;
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  EXPECT_EQ(net::truncate_chars("abc", 3), "abc");
  EXPECT_EQ(net::truncate_chars("abc", 2), "ab");
  EXPECT_EQ(net::truncate_chars("abc", 0), "");
  EXPECT_EQ(net::truncate_chars("中文字", 2), "中文");
  // The emoji takes four bytes but counts as one character, so the cut never splits a UTF-8
  // sequence.
  EXPECT_EQ(net::truncate_chars("a😀b", 2), "a😀");
}

TEST(RoundTemperature, WidensThenRoundsHalvesAwayFromZero) {
  // 0.3F widened to double is about 0.300000012. Rounding to two decimals keeps such noise out of
  // the request body.
  EXPECT_EQ(net::round_temperature(0.3F), 0.3);
  // 0.125 is exact in binary and so a true tie: 12.5 hundredths become 13, and the negative case
  // becomes -13.
  EXPECT_EQ(net::round_temperature(0.125F), 0.13);
  EXPECT_EQ(net::round_temperature(-0.125F), -0.13);
  EXPECT_EQ(net::round_temperature(1.0F), 1.0);
  EXPECT_EQ(net::round_temperature(0.7F), 0.7);
}

TEST(TrimUnicodeWhitespace, TrimsUnicodeBlanksOnly) {
  // The no-break space, the ideographic space and the line separator all go, while the blank
  // between x and y stays.
  EXPECT_EQ(net::trim_unicode_whitespace(" \t\u00A0\u3000x y\u2028\n"), "x y");
  EXPECT_EQ(net::trim_unicode_whitespace("\u200Bx"), "\u200Bx");  // zero-width space is not white space
  EXPECT_EQ(net::trim_unicode_whitespace(" \u3000 "), "");
}

TEST(RedactKey, MasksTheKeyInEveryFormAndAnyRunOfItsFirstEightCharacters) {
  // Holds '/', '+', '=' and ':', the characters that JSON escapes or percent-encoding may rewrite.
  // Its first eight characters are "sk-ab/cd", the shortest run that gets masked.
  const std::string key = "sk-ab/cd+ef=gh/ij:klmn";
  struct Case {
    std::string key, text, masked;
  } cases[] = {
      {key, "bad key " + key + ".", "bad key ***."},
      {" " + key + "\n", "bad key " + key, "bad key ***"},  // the key is trimmed first
      {key, R"(bad key sk-ab\/cd+ef=gh\/ij:klmn")", R"(bad key ***")"},
      {key, R"(bad key sk-ab\u002fcd\u002Bef\u003dgh\/ij:klmn)", "bad key ***"},
      {key, "bad key sk-ab%2Fcd%2Bef%3Dgh%2Fij%3Aklmn!", "bad key ***!"},
      {key, "bad key sk-ab%2fcd%2bef%3dgh%2fij%3aklmn", "bad key ***"},
      {key, "key=sk-ab/cd...", "key=***..."},                          // the first eight characters
      {key, R"(key=sk-ab\/cd+e and sk-ab%2Fcd+ef=gh/)", "key=*** and ***"},  // longer runs, cut anywhere
      {key, "key=sk-ab/c...", "key=sk-ab/c..."},                       // seven: too little to mask
      {key, "ab/cd+ef=gh/ij:klmn", "ab/cd+ef=gh/ij:klmn"},             // a run not from its start
      {key, key + key, "******"},
      {"k3y", "a k3y, a k3 and a K3Y", "a ***, a k3 and a K3Y"},  // a short key counts only whole
      {"", "nothing to mask", "nothing to mask"},
  };
  // A masked run reaches as far as the text still follows the key: "sk-ab/cd..." becomes "***...",
  // and two keys in a row become two masks. A key under eight characters, such as "k3y", is masked
  // only when complete.
  for (const auto& c : cases) EXPECT_EQ(net::redact_key(c.text, c.key), c.masked) << c.text;
}

TEST(TimeLimits, AreSixtySecondsForTheCallAndTenForTheTest) {
  // Tests that use quick() replace these limits, so the constants are pinned here.
  EXPECT_EQ(net::kChatCompletionTimeout, 60s);
  EXPECT_EQ(net::kConnectionTestTimeout, 10s);
}

// ------------------------------------------------------------------ argument records

TEST(CallLlmApiArgs, ReaderAcceptsAndRefusesAsTheRecordSays) {
  // maxTokens takes whole numbers from 0 to 4294967295, the largest 32-bit value, and refuses 5.0
  // because it is written as a fraction. temperature accepts the integer 1 but refuses 1e300,
  // which does not fit a float, and refuses null, which maxTokens allows.
  struct Case {
    const char* what;
    Json patch;  // merged into a valid record; null values are kept as null
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"valid", Json::object(), ""},
      {"unknown key ignored", {{"appId", 5}}, ""},
      {"null optionals", {{"flowId", nullptr}, {"industriesCount", nullptr}, {"maxTokens", nullptr}}, ""},
      {"maxTokens 0", {{"maxTokens", 0}}, ""},
      {"maxTokens max", {{"maxTokens", 4294967295ULL}}, ""},
      {"integer temperature", {{"temperature", 1}}, ""},
      {"maxTokens -1", {{"maxTokens", -1}}, "`maxTokens`"},
      {"maxTokens 1.5", {{"maxTokens", 1.5}}, "`maxTokens`"},
      {"maxTokens 5.0", {{"maxTokens", 5.0}}, "`maxTokens`"},
      {"maxTokens too big", {{"maxTokens", 4294967296ULL}}, "`maxTokens`"},
      {"industriesCount string", {{"industriesCount", "2"}}, "`industriesCount`"},
      {"temperature null", {{"temperature", nullptr}}, "`temperature`"},
      {"temperature string", {{"temperature", "0.3"}}, "`temperature`"},
      {"temperature beyond float", {{"temperature", 1e300}}, "`temperature`"},
      {"apiKey null", {{"apiKey", nullptr}}, "`apiKey`"},
      {"baseUrl number", {{"baseUrl", 5}}, "`baseUrl`"},
      {"style boolean", {{"style", true}}, "`style`"},
      {"translateEnabled string", {{"translateEnabled", "yes"}}, "`translateEnabled`"},
  };
  for (const auto& c : cases) {
    // The address is never contacted, since only the reader runs in this test.
    Json record = llm_args("http://127.0.0.1:9/v1");
    // Assigning key by key keeps a null in the record. A JSON merge patch would remove the key and
    // test a missing field instead.
    for (auto& [k, v] : c.patch.items()) record[k] = v;
    Json outer{{"args", record}};
    commands::Args a("call_llm_api", outer);
    if (std::string(c.refusal).empty()) {
      EXPECT_NO_THROW(net::read_call_llm_api_args(a, outer["args"])) << c.what;
    } else {
      try {
        net::read_call_llm_api_args(a, outer["args"]);
        // Reached only if the reader did not throw, which is the failure this branch looks for.
        ADD_FAILURE() << c.what << ": accepted";
      } catch (const commands::ArgumentError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.refusal)) << c.what;
        EXPECT_THAT(e.what(), HasSubstr("call_llm_api")) << c.what;
      }
    }
  }
  Json outer{{"args", llm_args("x")}};
  commands::Args a("call_llm_api", outer);
  // The record has no temperature, so this is the default. The base URL "x" passes because the
  // reader checks types, not addresses.
  EXPECT_FLOAT_EQ(net::read_call_llm_api_args(a, outer["args"]).temperature, 0.3F);
}

TEST(CallLlmApiArgs, DispatcherRejectsAMissingFieldNamingArgsAndTheCommand) {
  Json record = llm_args("http://127.0.0.1:9/v1");
  // A missing field is reported against the outer `args` argument, and the detail names the field
  // itself.
  record.erase("modelId");
  std::string err = error_of(dispatch("call_llm_api", Json{{"args", record}}));
  EXPECT_THAT(err, HasSubstr("`args`"));
  EXPECT_THAT(err, HasSubstr("call_llm_api"));
  EXPECT_THAT(err, HasSubstr("modelId"));

  Json test = test_args("http://127.0.0.1:9/v1");
  test["apiKey"] = nullptr;
  err = error_of(dispatch("test_provider_connection", Json{{"args", test}}));
  EXPECT_THAT(err, HasSubstr("`args`"));
  EXPECT_THAT(err, HasSubstr("apiKey"));
}

// ------------------------------------------------------------------ the request on the wire

TEST_F(Network, ChatCompletionRequestBytesAreExact) {
  // Body keys stand in alphabetical order. The api-key header is for the provider "mimo" in
  // exactly that spelling. Vision models of zhipu or glm get a single user message, the system
  // prompt and text joined by an empty line. The model's letter case does not matter there
  // (GLM-4V-Plus counts), an empty system prompt is dropped, and a blank one is kept.
  struct Case {
    const char* what;
    Json patch;
    const char* path;  // appended to the fake's base URL
    std::string auth_line;
    std::string body;
  } cases[] = {
      {"bearer, two messages, default temperature", Json::object(), "/v1", std::string("Authorization: Bearer ") + kKey,
       R"({"messages":[{"content":"SYSTEM-PROMPT-TEXT","role":"system"},{"content":"USER-TEXT-BODY","role":"user"}],"model":"deepseek-chat","temperature":0.3})"},
      {"mimo uses api-key", {{"providerId", "mimo"}}, "/v1", std::string("api-key: ") + kKey,
       R"({"messages":[{"content":"SYSTEM-PROMPT-TEXT","role":"system"},{"content":"USER-TEXT-BODY","role":"user"}],"model":"deepseek-chat","temperature":0.3})"},
      {"Mimo is not mimo", {{"providerId", "Mimo"}}, "/v1", std::string("Authorization: Bearer ") + kKey,
       R"({"messages":[{"content":"SYSTEM-PROMPT-TEXT","role":"system"},{"content":"USER-TEXT-BODY","role":"user"}],"model":"deepseek-chat","temperature":0.3})"},
      {"zhipu vision model: one user message", {{"providerId", "zhipu"}, {"modelId", "GLM-4V-Plus"}}, "/v1",
       std::string("Authorization: Bearer ") + kKey,
       R"({"messages":[{"content":"SYSTEM-PROMPT-TEXT\n\nUSER-TEXT-BODY","role":"user"}],"model":"GLM-4V-Plus","temperature":0.3})"},
      {"glm vision model, empty system prompt", {{"providerId", "glm"}, {"modelId", "glm-4v"}, {"systemPrompt", ""}}, "/v1",
       std::string("Authorization: Bearer ") + kKey,
       R"({"messages":[{"content":"USER-TEXT-BODY","role":"user"}],"model":"glm-4v","temperature":0.3})"},
      {"glm vision model, blank system prompt kept", {{"providerId", "glm"}, {"modelId", "glm-4v"}, {"systemPrompt", "  "}},
       "/v1", std::string("Authorization: Bearer ") + kKey,
       R"({"messages":[{"content":"  \n\nUSER-TEXT-BODY","role":"user"}],"model":"glm-4v","temperature":0.3})"},
      {"zhipu text model: two messages", {{"providerId", "zhipu"}, {"modelId", "glm-4-flash"}, {"systemPrompt", ""}}, "/v1",
       std::string("Authorization: Bearer ") + kKey,
       R"({"messages":[{"content":"","role":"system"},{"content":"USER-TEXT-BODY","role":"user"}],"model":"glm-4-flash","temperature":0.3})"},
      {"other provider with a v model: two messages", {{"modelId", "deepseek-v3"}}, "/v1",
       std::string("Authorization: Bearer ") + kKey,
       R"({"messages":[{"content":"SYSTEM-PROMPT-TEXT","role":"system"},{"content":"USER-TEXT-BODY","role":"user"}],"model":"deepseek-v3","temperature":0.3})"},
      {"max_tokens 0 is sent, temperature rounded", {{"maxTokens", 0}, {"temperature", 0.125}}, "/v1",
       std::string("Authorization: Bearer ") + kKey,
       R"({"max_tokens":0,"messages":[{"content":"SYSTEM-PROMPT-TEXT","role":"system"},{"content":"USER-TEXT-BODY","role":"user"}],"model":"deepseek-chat","temperature":0.13})"},
      {"key and model sent untrimmed, text escaped", {{"apiKey", std::string(" ") + kKey + " "}, {"modelId", " m "},
       {"userText", "引号\"与\n换行"}, {"maxTokens", 256}}, "/v1",
       std::string("Authorization: Bearer  ") + kKey + " ",
       R"({"max_tokens":256,"messages":[{"content":"SYSTEM-PROMPT-TEXT","role":"system"},{"content":"引号\"与\n换行","role":"user"}],"model":" m ","temperature":0.3})"},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so its single recorded request belongs to that case.
    FakeProvider fake(answer(200, kOkAnswer));
    Json record = llm_args(fake.url(c.path));
    // Patches may add optional fields or replace the valid defaults, for example the provider.
    for (auto& [k, v] : c.patch.items()) record[k] = v;
    Answer a = call_llm(record);
    ASSERT_TRUE(a.ok()) << c.what << ": " << error_of(a);
    auto got = fake.requests();
    ASSERT_EQ(got.size(), 1U) << c.what;
    // Covers what trimming must not touch: a key with blanks around it gives "Bearer" followed by
    // two blanks, although blank checks elsewhere trim it.
    EXPECT_EQ(got[0], wire_request(fake.port(), "/v1/chat/completions", c.auth_line, c.body)) << c.what;
  }
}

TEST_F(Network, BaseUrlsArePostedToTheirChatCompletionsEndpoint) {
  FakeProvider fake(answer(200, kOkAnswer));
  // All three calls go to one fake, which records them in order, so got[0] to got[2] match this
  // list. The last base has no path, and the endpoint then starts at the root.
  for (std::string base : {"  " + fake.url("/api/v3//") + " ", fake.url("/v1/chat/completions/"), fake.url("")}) {
    ASSERT_TRUE(call_llm(llm_args(base)).ok()) << base;
  }
  auto got = fake.requests();
  ASSERT_EQ(got.size(), 3U);
  EXPECT_THAT(got[0], StartsWith("POST /api/v3/chat/completions HTTP/1.1\r\n"));
  EXPECT_THAT(got[1], StartsWith("POST /v1/chat/completions HTTP/1.1\r\n"));
  EXPECT_THAT(got[2], StartsWith("POST /chat/completions HTTP/1.1\r\n"));
}

TEST_F(Network, ConnectionTestRequestBytesAreExact) {
  // The test asks for as little as possible: one short message and at most five tokens, with no
  // temperature. The model goes out with its leading blank.
  const std::string body = R"({"max_tokens":5,"messages":[{"content":"Hi","role":"user"}],"model":" deepseek-chat"})";
  for (const auto& [provider, auth] : {std::pair<std::string, std::string>{"mimo", std::string("api-key: ") + kKey},
                                       {"MIMO", std::string("Authorization: Bearer ") + kKey},
                                       {"openai", std::string("Authorization: Bearer ") + kKey}}) {
    // An empty object is enough, because the connection test judges the status and not the
    // content.
    FakeProvider fake(answer(200, "{}"));
    Json record = test_args(fake.url("/v1/") + "  ");
    record["providerId"] = provider;
    record["modelId"] = " deepseek-chat";
    Answer a = test_provider(record);
    ASSERT_TRUE(a.ok()) << provider << ": " << error_of(a);
    auto got = fake.requests();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], wire_request(fake.port(), "/v1/chat/completions", auth, body)) << provider;
  }
}

// ------------------------------------------------------------------ answers

TEST_F(Network, ChatCompletionAnswersAreReadAsTheTableSays) {
  // A 2xx body that parses never fails for what it lacks: missing or wrongly typed content becomes
  // an empty text, and a count that is not a 32-bit unsigned integer becomes null. Errors come
  // from other statuses, bodies that do not parse and nesting that is too deep.
  struct Case {
    const char* what;
    Script script;
    Json expected;            // text and the three counts; null when an error is expected
    std::string error_start;  // the expected error text's start
  } cases[] = {
      {"content trimmed, counts read",
       answer(200, R"({"choices":[{"message":{"content":"  Hello \n"}}],"usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12}})"),
       {{"text", "Hello"}, {"promptTokens", 10}, {"completionTokens", 2}, {"totalTokens", 12}}, ""},
      {"no choices", answer(200, R"({"choices":[]})"),
       {{"text", ""}, {"promptTokens", nullptr}, {"completionTokens", nullptr}, {"totalTokens", nullptr}}, ""},
      {"content not a string", answer(200, R"({"choices":[{"message":{"content":null}}],"usage":{}})"),
       {{"text", ""}, {"promptTokens", nullptr}, {"completionTokens", nullptr}, {"totalTokens", nullptr}}, ""},
      {"top level not an object", answer(200, "[1,2]"),
       {{"text", ""}, {"promptTokens", nullptr}, {"completionTokens", nullptr}, {"totalTokens", nullptr}}, ""},
      {"counts that are not u32 integers are null",
       answer(200, R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":12.0,"completion_tokens":-1,"total_tokens":4294967296}})"),
       {{"text", "x"}, {"promptTokens", nullptr}, {"completionTokens", nullptr}, {"totalTokens", nullptr}}, ""},
      {"largest u32 count kept",
       answer(200, R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":4294967295,"completion_tokens":"3","total_tokens":0}})"),
       {{"text", "x"}, {"promptTokens", 4294967295ULL}, {"completionTokens", nullptr}, {"totalTokens", 0}}, ""},
      {"invalid UTF-8 replaced", answer(200, "{\"choices\":[{\"message\":{\"content\":\"a\xFF" "b\"}}]}"),
       {{"text", "a\uFFFD" "b"}, {"promptTokens", nullptr}, {"completionTokens", nullptr}, {"totalTokens", nullptr}}, ""},
      {"401 long body cut to 200 characters", answer(401, std::string(500, 'e')), nullptr,
       "LLM API 错误 (401): " + std::string(200, 'e')},
      {"Chinese body cut after 200 characters", answer(429, [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "错";
         return s;
       }()),
       nullptr, [] {
         std::string s = "LLM API 错误 (429): ";
         for (int i = 0; i < 200; ++i) s += "错";
         return s;
       }()},
      {"short error body whole", answer(500, "boom"), nullptr, "LLM API 错误 (500): boom"},
      {"empty 2xx", answer(200, ""), nullptr, "解析响应 JSON 失败: "},
      {"204 without body", answer(204, ""), nullptr, "解析响应 JSON 失败: "},
      {"non-JSON 2xx", answer(200, "<html>gateway</html>"), nullptr, "解析响应 JSON 失败: "},
      {"2xx body broken off counts as empty", broken_body(200, 100, R"({"choices":)", false), nullptr,
       "解析响应 JSON 失败: "},
      {"error body broken off counts as empty", broken_body(502, 100, "partial", false), nullptr,
       "LLM API 错误 (502): "},
      {"nested deeper than 256 levels", answer(200, R"({"choices":[],"x":)" + std::string(300, '[') + std::string(300, ']') + "}"),
       nullptr, "解析响应 JSON 失败: 嵌套超过 256 层"},
  };
  for (auto& c : cases) {
    FakeProvider fake(c.script);
    Answer a = call_llm(llm_args(fake.url()));
    // A null in the table marks a case that must fail.
    if (c.expected.is_null()) {
      ASSERT_FALSE(a.ok()) << c.what << ": " << a.value().dump();
      // Expected texts that end in ": " are only a start, since the parser's own message follows.
      // The 502 case also ends that way but is complete, because its broken body counts as empty,
      // so it is compared whole.
      if (c.error_start.ends_with(": ") && !c.error_start.starts_with("LLM API 错误 (502)")) {
        EXPECT_THAT(a.error(), StartsWith(c.error_start)) << c.what;
      } else {
        EXPECT_EQ(a.error(), c.error_start) << c.what;
      }
    } else {
      ASSERT_TRUE(a.ok()) << c.what << ": " << a.error();
      Json got = a.value();
      // The latency differs from run to run, so its type is checked here and the field is removed
      // before the comparison below.
      ASSERT_TRUE(got.contains("latencyMs") && got["latencyMs"].is_number_unsigned()) << c.what;
      std::vector<std::string> keys;
      for (auto& [k, v] : got.items()) keys.push_back(k);
      // ElementsAre checks the order too, so the answer's fields must keep this sequence.
      EXPECT_THAT(keys, testing::ElementsAre("text", "promptTokens", "completionTokens", "totalTokens", "latencyMs"));
      got.erase("latencyMs");
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
}

TEST_F(Network, ParseFailureNamesTheEndOfInput) {
  // The JSON stops right after a colon, so the parser runs out of input in the middle of a value.
  FakeProvider fake(answer(200, R"({"choices":)"));
  EXPECT_THAT(error_of(call_llm(llm_args(fake.url()))), testing::AllOf(StartsWith("解析响应 JSON 失败: "), HasSubstr("end of input")));
}

TEST_F(Network, BlankFieldsFailInOrderWithoutARequestOrALogEvent) {
  FakeProvider fake(answer(200, kOkAnswer));
  // The checks run in the order URL, key, model. The first row leaves all three blank and must
  // name the URL; the third has a good URL and a blank key and model, and must name the key.
  struct Case {
    std::string base, key, model, error;
  } cases[] = {
      {"", "", "", "Base URL 不能为空"},
      {" \u3000\t", kKey, "m", "Base URL 不能为空"},
      {fake.url(), "  ", "", "API Key 不能为空"},
      {fake.url(), kKey, "\n", "模型 ID 不能为空"},
  };
  for (const auto& c : cases) {
    Json record = llm_args(c.base);
    record["apiKey"] = c.key;
    record["modelId"] = c.model;
    EXPECT_EQ(error_of(call_llm(record)), c.error);
    Json test = test_args(c.base);
    test["apiKey"] = c.key;
    test["modelId"] = c.model;
    EXPECT_EQ(error_of(test_provider(test)), c.error);
  }
  // The last two rows point at a running fake, so a call that slipped past its check would show up
  // here.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(llm_events().empty());
}

TEST_F(Network, LatencyIsTakenWhenTheHeadArrives) {
  Script s = answer(200, kOkAnswer);
  // The head goes out at once and the body a second later. A latency under 500 ms while the call
  // takes at least 1000 ms shows that the clock stops at the head.
  s.body_delay = 1000ms;
  FakeProvider fake(s);
  auto before = std::chrono::steady_clock::now();
  // The limit of 5 s leaves room for the late body; it must exceed the delay or the call would
  // time out.
  Answer a = call_llm(llm_args(fake.url()), quick(5s));
  auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_GE(took, 1000ms);  // the body really was late
  EXPECT_LT(a.value()["latencyMs"].get<uint64_t>(), 500U);
  EXPECT_EQ(a.value()["text"], "ok");

  FakeProvider fake2(s);
  before = std::chrono::steady_clock::now();
  Answer t = test_provider(test_args(fake2.url()), quick(5s));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1000ms);
  // The connection test spells its field latency_ms, where the chat call uses latencyMs.
  EXPECT_LT(t.value()["latency_ms"].get<uint64_t>(), 500U);
}

TEST_F(Network, TimeLimitCoversTheWholeExchange) {
  // No head before the limit: the request failed.
  FakeProvider silent(Script{});
  auto before = std::chrono::steady_clock::now();
  EXPECT_THAT(error_of(call_llm(llm_args(silent.url()), quick(300ms))), StartsWith("请求失败: "));
  // Far above the 300 ms limit, so a slow machine does not fail the test while a call that ignores
  // the limit still does.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_THAT(error_of(test_provider(test_args(silent.url()), quick(300ms))), StartsWith("请求失败: "));

  // The head came, the body stalls past the limit: the body counts as empty.
  FakeProvider stalled(broken_body(200, 100, R"({"cho)", true));
  EXPECT_THAT(error_of(call_llm(llm_args(stalled.url()), quick(300ms))), StartsWith("解析响应 JSON 失败: "));
  Answer t = test_provider(test_args(stalled.url()), quick(300ms));
  // The 200 had already arrived, and that alone decides the connection test, so a stalled body
  // does not make it fail.
  ASSERT_TRUE(t.ok()) << t.error();
  // The latency is copied from the answer itself because it varies; the comparison still pins the
  // other fields and rules out extra ones.
  EXPECT_EQ(t.value(), (Json{{"success", true}, {"message", "连接成功"}, {"latency_ms", t.value()["latency_ms"]}}));
}

// The time limit covers the transfer but not what a fast server can send in it: past 16 MB the
// answer is not received any further, whether its length was announced or not.
TEST_F(Network, AnswersOverSixteenMegabytesAreCutOff) {
  const std::size_t cap = 16 * 1024 * 1024;
  const std::string head = R"({"choices":[{"message":{"content":")", tail = R"("}}]})";
  // Pads the content so that the whole document is exactly `size` bytes, with head and tail
  // counted in. The text is therefore shorter than the body by those two lengths.
  auto body_of = [&](std::size_t size) { return head + std::string(size - head.size() - tail.size(), 'x') + tail; };
  {
    // Exactly 16777216 bytes must still pass; the cases below send one byte more.
    FakeProvider fake(close_delimited(200, body_of(cap)));
    // A generous time limit, so that only the size can stop these transfers.
    Answer a = call_llm(llm_args(fake.url()), quick(60s));
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.value()["text"].get_ref<const std::string&>().size(), cap - head.size() - tail.size());
  }
  const std::string too_large = "响应过大: 应答超过 16 MB，已停止接收";
  struct Case {
    const char* what;
    Script script;
  } cases[] = {
      {"length announced", answer(200, body_of(cap + 1))},
      {"no length: until the connection closes", close_delimited(200, body_of(cap + 1))},
      {"an error status", close_delimited(500, std::string(cap + 1, 'e'))},
  };
  for (auto& c : cases) {
    FakeProvider fake(c.script);
    // The size error takes the place of the usual one: even the answer with status 500 reports the
    // cap and not the status.
    EXPECT_EQ(error_of(call_llm(llm_args(fake.url()), quick(60s))), too_large) << c.what;
    EXPECT_EQ(error_of(test_provider(test_args(fake.url()), quick(60s))), too_large) << c.what;
  }
}

TEST_F(Network, ConnectionTestGivesUpOnAStalledServerAfterTenSeconds) {
  FakeProvider silent(Script{});
  auto before = std::chrono::steady_clock::now();
  // Goes through the dispatcher because that path uses the built-in limit of 10 s, where
  // test_provider() would set its own.
  std::string err = error_of(dispatch("test_provider_connection", Json{{"args", test_args(silent.url())}}));
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_THAT(err, StartsWith("请求失败: "));
  // Half a second of slack below the limit allows for clocks and rounding; the upper bound allows
  // for a slow machine.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 20s);
  // One request means that the timeout was not followed by a retry.
  EXPECT_EQ(silent.requests().size(), 1U);
}

TEST_F(Network, ConnectionTestTakesAny2xxAndReportsOtherStatuses) {
  // Only the status decides. A 200 whose body describes an error still succeeds, as does 299,
  // while 300 already fails and reports its body.
  struct Case {
    const char* what;
    Script script;
    std::string error;  // empty: success
  } cases[] = {
      {"200 empty", answer(200, ""), ""},
      {"200 with an error object", answer(200, R"({"error":{"message":"bad model"}})"), ""},
      {"204", answer(204, ""), ""},
      {"299", answer(299, "whatever"), ""},
      {"401 long body", answer(401, std::string(500, 'u')), "API 错误 (401): " + std::string(200, 'u')},
      {"502 body broken off", broken_body(502, 50, "par", false), "API 错误 (502): "},
      {"300 not followed", answer(300, "choose"), "API 错误 (300): choose"},
  };
  for (auto& c : cases) {
    FakeProvider fake(c.script);
    Answer a = test_provider(test_args(fake.url()));
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok()) << c.what << ": " << a.error();
      EXPECT_EQ(a.value()["success"], true);
      EXPECT_EQ(a.value()["message"], "连接成功");
    } else {
      EXPECT_EQ(error_of(a), c.error) << c.what;
    }
  }
  EXPECT_TRUE(llm_events().empty());  // the test writes no log line
}

TEST_F(Network, ConnectionTestOnlyTestsLlmProviders) {
  FakeProvider fake(answer(200, "{}"));
  const std::string refusal = "当前仅支持测试 LLM 服务商连接（cloud-asr 请在应用内实际使用或通过服务端测试）";
  // The type must be exactly "llm": neither letter case nor blanks are forgiven.
  for (const char* type : {"LLM", " llm", "llm ", "cloud-asr"}) {
    Json record = test_args(fake.url());
    record["providerType"] = type;
    EXPECT_EQ(error_of(test_provider(record)), refusal) << type;
  }
  // With an empty base URL the refusal is still about the type, so that check comes before the one
  // for blank fields.
  Json record = test_args("");
  record["providerType"] = "cloud-asr";
  EXPECT_EQ(error_of(test_provider(record)), refusal);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Network, DispatchedCallsAnswerThroughTheWorkerPool) {
  FakeProvider fake(answer(200, kOkAnswer));
  Json record = llm_args(fake.url());
  // Unknown fields must pass the dispatcher as well as the reader.
  record["extraKey"] = "ignored";
  Answer a = dispatch("call_llm_api", Json{{"args", record}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value()["text"], "ok");
  EXPECT_EQ(a.value()["totalTokens"], 3);
  Answer t = dispatch("test_provider_connection", Json{{"args", test_args(fake.url())}});
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t.value()["message"], "连接成功");
}

// ------------------------------------------------------------------ log events

TEST_F(Network, LogEventsCarryTheirFieldsButNoKeyOrText) {
  {
    FakeProvider fake(answer(200, kOkAnswer));
    Json record = llm_args(fake.url());
    record["flowId"] = "flow-1";
    // A blank style is logged as it stands, but has_style treats it as absent.
    record["style"] = "  ";
    record["maxTokens"] = 64;
    ASSERT_TRUE(call_llm(record).ok());
  }
  {
    // The provider echoes the key in its error body, the way it could most easily reach the log.
    FakeProvider fake(answer(401, std::string("Incorrect API key provided: ") + kKey));
    Json record = llm_args(fake.url());
    record["providerId"] = "mimo";
    record["userId"] = "u\n2";
    ASSERT_FALSE(call_llm(record).ok());
  }
  auto events = llm_events();
  // Each of the two calls writes a request event and then either a response or an error event.
  ASSERT_EQ(events.size(), 4U);
  const std::string loopback_host = "base_url_host=\"127.0.0.1\"";
  EXPECT_EQ(events[0].level, spdlog::level::info);
  EXPECT_THAT(events[0].text, StartsWith("component=\"llm\" event=\"llm.request\" flow_id=\"flow-1\" request_id=\"llm_"));
  EXPECT_THAT(events[0].text,
              HasSubstr(" user_id=\"\" ai_process_mode=\"local\" mode=\"\" style=\"  \" has_style=false "
                        "industries_present=false industries_count=0 translate_enabled=false translate_target=\"\" "
                        "provider=\"deepseek\" model=\"deepseek-chat\" " + loopback_host +
                        " path=\"/v1/chat/completions\" timeout_ms=2000 temperature=0.3 max_tokens=64 "
                        "headers_keys=[Content-Type,Authorization] auth_present=true"));
  EXPECT_EQ(events[1].level, spdlog::level::info);
  EXPECT_THAT(events[1].text, StartsWith("component=\"llm\" event=\"llm.response\" flow_id=\"flow-1\" request_id=\"llm_"));
  EXPECT_THAT(events[1].text, HasSubstr(" status=200 latency_ms="));
  EXPECT_THAT(events[1].text, HasSubstr(" usage_prompt_tokens=1 usage_completion_tokens=2 usage_total_tokens=3"));
  // The request id ties the two events of one call together.
  auto id_of = [](const std::string& t) { return t.substr(t.find("request_id="), 53); };
  // The helper cuts 53 characters: 16 for `request_id="llm_` and 37 for the rest of the id, so two
  // different calls would not compare equal.
  EXPECT_EQ(id_of(events[0].text), id_of(events[1].text));

  EXPECT_THAT(events[2].text, HasSubstr("user_id=\"u\\n2\""));  // escaped: one event, one line
  // An absent max_tokens is logged as unset. Of the headers only the names appear, which shows the
  // choice of header without its value.
  EXPECT_THAT(events[2].text, HasSubstr("max_tokens=unset headers_keys=[Content-Type,api-key]"));
  EXPECT_EQ(events[3].level, spdlog::level::err);
  EXPECT_THAT(events[3].text, StartsWith("component=\"llm\" event=\"llm.error\" flow_id=\"\" request_id=\"llm_"));
  EXPECT_THAT(events[3].text, HasSubstr(" status=401 latency_ms="));
  EXPECT_THAT(events[3].text, HasSubstr(" error=\"Incorrect API key provided: ***\""));
  for (const auto& e : events) {
    EXPECT_THAT(e.text, Not(HasSubstr(kKey)));
    EXPECT_THAT(e.text, Not(HasSubstr("SYSTEM-PROMPT-TEXT")));
    EXPECT_THAT(e.text, Not(HasSubstr("USER-TEXT-BODY")));
  }
}

TEST_F(Network, KeyNeverReachesTheLogFile) {
  TempDir data;
  // Points the log folder into the temporary directory. Held in an optional so that the variable
  // can be restored before that directory goes away.
  std::optional<ScopedEnv> home(std::in_place, "XDG_DATA_HOME", data.path().c_str());
  ::unsetenv(logging::kFilterVariable);
  // From here on the events go to a real log file instead of the fixture's sink.
  ASSERT_TRUE(logging::init_logging({.announce_folder = false, .console_on_stderr = true}).ok());

  std::vector<std::string> errors;
  // Each run adds two entries to errors, the chat call's and then the connection test's, so run k,
  // counted from 0, fills 2k and 2k + 1. The patch reaches the chat call only.
  auto run = [&](Script s, Json patch = Json::object()) {
    FakeProvider fake(std::move(s));
    Json record = llm_args(fake.url());
    for (auto& [k, v] : patch.items()) record[k] = v;
    Answer a = call_llm(record);
    errors.push_back(error_of(a));
    Answer t = test_provider(test_args(fake.url()));
    errors.push_back(error_of(t));
  };
  run(answer(200, R"({"choices":[{"message":{"content":"ANSWER-CONTENT"}}]})"));
  run(answer(401, std::string("{\"error\":\"invalid key ") + kKey + "\"}"));
  // The body is a string that never closes, so it fails to parse.
  run(answer(200, std::string("\"") + kKey));  // the parser's message quotes what it read
  // 190 dots and the key's 24 characters make 214, so a cut at 200 would leave the key's first 10.
  // A mask that knew only the whole key would miss that piece.
  run(answer(403, std::string(190, '.') + kKey));  // the key straddles the 200-character cut
  // Here the key sits in the URL path. The connection is expected to fail at port 1, so the text
  // under test is that of a failed request.
  run(answer(200, kOkAnswer), {{"baseUrl", std::string("http://127.0.0.1:1/") + kKey}});

  // Logging is taken down before the files are read.
  logging::install({});
  home.reset();

  std::string log;
  for (const auto& f : fs::directory_iterator(data.path() / lib::kAppIdentifier / "logs"))
    log += testing_support::read_file(f.path());
  EXPECT_THAT(log, HasSubstr("llm.request"));
  EXPECT_THAT(log, HasSubstr("llm.response"));
  EXPECT_THAT(log, HasSubstr("llm.error"));
  EXPECT_THAT(log, Not(HasSubstr(kKey)));
  // Eight characters is the shortest piece that counts as a leak, the same length from which
  // redact_key masks.
  EXPECT_THAT(log, Not(HasSubstr(std::string(kKey).substr(0, 8))));
  EXPECT_THAT(log, Not(HasSubstr("SYSTEM-PROMPT-TEXT")));
  EXPECT_THAT(log, Not(HasSubstr("USER-TEXT-BODY")));
  EXPECT_THAT(log, Not(HasSubstr("ANSWER-CONTENT")));
  for (const auto& e : errors) {
    EXPECT_THAT(e, Not(HasSubstr(std::string(kKey).substr(0, 8)))) << e;
  }
  // Index 2 is the chat call of the 401 run, 4 that of the unclosed string and 8 that of the
  // unreachable address.
  EXPECT_THAT(errors[2], HasSubstr("***"));
  EXPECT_THAT(errors[4], StartsWith("解析响应 JSON 失败: "));
  EXPECT_THAT(errors[8], StartsWith("请求失败: "));
}

// A provider's error body may echo the key escaped, encoded or cut short: the error text and the
// log file's llm.error line show it masked all the same.
TEST_F(Network, KeyEchoesAreMaskedInTheErrorAndInTheLogFile) {
  TempDir data;
  std::optional<ScopedEnv> home(std::in_place, "XDG_DATA_HOME", data.path().c_str());
  ::unsetenv(logging::kFilterVariable);
  ASSERT_TRUE(logging::init_logging({.announce_folder = false, .console_on_stderr = true}).ok());

  // Has characters that JSON and URL encoding rewrite, so each body below can echo it in a
  // different form.
  const std::string key = "sk-ab/cd+ef=gh/ij:klmn";
  struct Case {
    std::string body, masked;
  } cases[] = {
      {R"({"error":"invalid key sk-ab\/cd+ef=gh\/ij:klmn"})", R"({"error":"invalid key ***"})"},
      {R"({"error":"invalid key sk-ab\u002fcd\u002bef\u003dgh\u002fij\u003aklmn"})", R"({"error":"invalid key ***"})"},
      {"GET /v1?key=sk-ab%2Fcd%2Bef%3Dgh%2Fij%3Aklmn denied", "GET /v1?key=*** denied"},
      {"key sk-ab/cd+ef=... revoked", "key ***... revoked"},
      {R"(key "sk-ab\/cd+" revoked)", R"(key "***" revoked)"},
  };
  for (const auto& c : cases) {
    FakeProvider fake(answer(401, c.body));
    Json record = llm_args(fake.url());
    record["apiKey"] = key;
    // The masked text must be complete and unchanged around the mask, so masking may not swallow
    // neighbouring characters.
    EXPECT_EQ(error_of(call_llm(record)), "LLM API 错误 (401): " + c.masked);
    Json test_record = test_args(fake.url());
    test_record["apiKey"] = key;
    EXPECT_EQ(error_of(test_provider(test_record)), "API 错误 (401): " + c.masked);
  }
  logging::install({});
  home.reset();

  std::string log;
  for (const auto& f : fs::directory_iterator(data.path() / lib::kAppIdentifier / "logs"))
    log += testing_support::read_file(f.path());
  // The log line holds the text in quoted form, so the expected value is quoted by the same
  // function. The line break pins error as the last field of the line.
  for (const auto& c : cases) EXPECT_THAT(log, HasSubstr(" error=" + lib::quoted(c.masked) + "\n")) << log;
  // Quoting doubles each backslash in the log, and the C++ literal doubles it again: the four
  // backslashes here stand for two in the file and one in the provider's body.
  for (const char* form : {"sk-ab/cd", "sk-ab\\\\/cd", "sk-ab\\\\u002fcd", "sk-ab%2Fcd"})
    EXPECT_THAT(log, Not(HasSubstr(form))) << form;
}

// ------------------------------------------------------------------ safety rules

TEST_F(Network, ControlCharactersInTheKeyAreRefusedAndNothingIsSent) {
  FakeProvider fake(answer(200, kOkAnswer));
  // A line break inside a header value would start a new header, as the first key tries to do. A
  // lone line feed and the delete character 0x7f are refused as well.
  for (std::string key : {std::string(kKey) + "\r\nX-Injected: 1", std::string("a\nb"), std::string("a\x7f")}) {
    // The two providers put the key in different headers, and both paths must refuse it.
    for (const char* provider : {"deepseek", "mimo"}) {
      Json record = llm_args(fake.url());
      record["apiKey"] = key;
      record["providerId"] = provider;
      std::string err = error_of(call_llm(record));
      EXPECT_THAT(err, StartsWith("请求失败: ")) << provider;
      EXPECT_THAT(err, Not(HasSubstr("Injected")));
      Json test = test_args(fake.url());
      test["apiKey"] = key;
      test["providerId"] = provider;
      EXPECT_THAT(error_of(test_provider(test)), StartsWith("请求失败: ")) << provider;
    }
  }
  EXPECT_TRUE(fake.requests().empty());
  // A tab is a legal header character.
  Json record = llm_args(fake.url());
  record["apiKey"] = std::string(kKey) + "\tx";
  EXPECT_TRUE(call_llm(record).ok());
}

TEST_F(Network, OnlyHttpAndHttpsUrlsAreUsed) {
  FakeProvider fake(answer(200, kOkAnswer));
  // The address belongs to a running fake, so the cases that use it cannot fail merely because
  // nobody listens there.
  const std::string hostport = "127.0.0.1:" + std::to_string(fake.port());
  // Besides other schemes the list has bases with no scheme, one where "localhost" stands in the
  // scheme's place, one without a host and one with a line break in the path.
  for (std::string base : {"ftp://" + hostport + "/v1", std::string("file:///etc"), "gopher://" + hostport, hostport + "/v1",
                           "localhost:" + std::to_string(fake.port()) + "/v1", std::string("/v1"), std::string("http://:80/v1"),
                           "http://" + hostport + "/v1\r\nX: y"}) {
    EXPECT_THAT(error_of(call_llm(llm_args(base))), StartsWith("请求失败: ")) << base;
    EXPECT_THAT(error_of(test_provider(test_args(base))), StartsWith("请求失败: ")) << base;
  }
  EXPECT_TRUE(fake.requests().empty());
  // URL schemes are case-insensitive, so the same address with "HTTP" must work.
  EXPECT_TRUE(call_llm(llm_args("HTTP://" + hostport + "/v1")).ok());
}

TEST_F(Network, RedirectsAreNotFollowed) {
  FakeProvider elsewhere(answer(200, kOkAnswer));
  for (int status : {301, 302, 307, 308}) {
    // The Location is a working endpoint that would answer "ok", so following it would change the
    // result and leave a request in `elsewhere`.
    FakeProvider fake(answer(status, "moved", "Location: " + elsewhere.url("/v1/chat/completions") + "\r\n"));
    // The redirect is reported like any other status outside 2xx, with its body as the detail.
    EXPECT_EQ(error_of(call_llm(llm_args(fake.url()))), "LLM API 错误 (" + std::to_string(status) + "): moved");
    EXPECT_EQ(error_of(test_provider(test_args(fake.url()))), "API 错误 (" + std::to_string(status) + "): moved");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A TLS server (openssl s_server) with a certificate for "localhost" from a private CA.
class TlsServer {
 public:
  // Failures do not throw: they leave ok() false, which the test checks before it uses the port.
  explicit TlsServer(const fs::path& dir) {
    auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
    const std::string d = dir.string();
    // The chain stops at the first step that fails: a self-signed CA, a key and request for
    // localhost, the extension file with the host name, and the certificate signed by the CA.
    // write_file is joined with `, true` so that it fits into the chain of conditions.
    ok_ = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
              "/ca.key -out " + d + "/ca.pem -subj /CN=TestCA -days 2") &&
          run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/srv.key -out " +
              d + "/srv.csr -subj /CN=localhost") &&
          (testing_support::write_file(dir / "ext.cnf", "subjectAltName=DNS:localhost\n"), true) &&
          run("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
              "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf");
    if (!ok_) return;
    ca_ = d + "/ca.pem";
    // A free port: bind to 0, read it, let it go.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname also writes the chosen port into addr, which the connect loop below uses again.
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::close(s);
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                                     d + "/srv.pem", "-key", d + "/srv.key", "-www", "-quiet"};
    std::vector<char*> cargv;
    // The pointers refer to the strings in argv, so argv must be complete before this loop and
    // stay unchanged until the spawn. The list has to end with a null pointer.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child gets /dev/null for input and output, so it neither reads the test's input nor
    // mixes its messages into the test's output.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ok_ = posix_spawnp(&pid_, "openssl", &fa, nullptr, cargv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    // Wait until it listens.
    ok_ = false;
    // Up to 100 tries with 50 ms between them, about 5 s. Only a successful connect sets ok_,
    // since a started process may still fail to listen. Each try takes a new socket, because one
    // whose connect failed cannot portably be used again.
    for (int i = 0; i < 100 && !ok_; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      ok_ = ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(c);
      if (!ok_) std::this_thread::sleep_for(50ms);
    }
  }
  ~TlsServer() {
    // pid_ stays -1 when no server was started, and kill(-1) would signal every process the user
    // may signal. waitpid collects the child so that no zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // The path of the CA file, valid as long as the folder given to the constructor exists.
  const std::string& ca() const { return ca_; }

 private:
  bool ok_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string ca_;
};

TEST_F(Network, TlsVerifiesTheCertificateAndTheHostName) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  // Declared before the server, so the folder is removed only after the server has stopped.
  TempDir dir;
  TlsServer tls(dir.path());
  ASSERT_TRUE(tls.ok());
  const std::string port = std::to_string(tls.port());

  // Unknown issuer: refused before anything is sent.
  std::string err = error_of(call_llm(llm_args("https://localhost:" + port + "/v1")));
  EXPECT_THAT(err, StartsWith("请求失败: "));
  // The reason must be the certificate; a bare request failure could also mean that the server was
  // not reachable.
  EXPECT_THAT(err, HasSubstr("certificate"));
  EXPECT_THAT(error_of(test_provider(test_args("https://localhost:" + port + "/v1"))), HasSubstr("certificate"));

  // Trusted issuer, but the certificate names another host.
  net::ClientSettings trusting{300ms, tls.ca()};
  // The certificate names only DNS:localhost, so the same server reached by its address must fail
  // the name check even though the issuer is now trusted.
  err = error_of(call_llm(llm_args("https://127.0.0.1:" + port + "/v1"), trusting));
  EXPECT_THAT(err, StartsWith("请求失败: "));
  EXPECT_THAT(err, HasSubstr("127.0.0.1"));
  // Shows that the name check ended the call and not the 300 ms limit.
  EXPECT_THAT(err, Not(HasSubstr("timed out")));

  // Trusted issuer and the right name: the handshake passes and the (mute) server times out.
  err = error_of(call_llm(llm_args("https://localhost:" + port + "/v1"), trusting));
  EXPECT_THAT(err, StartsWith("请求失败: "));
  // The same settings that failed above for the wrong name now get past the certificate, so the
  // limit is what ends this call.
  EXPECT_THAT(err, HasSubstr("timed out"));
}

}  // namespace
