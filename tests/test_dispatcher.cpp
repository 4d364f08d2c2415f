/*
 * Checks command dispatch at two levels. The in-process tests hand a command name and JSON
 * arguments to a dispatcher over real application state, often with handlers swapped for probes,
 * and collect each answer through a callback that usually fills a promise. The command-line tests
 * spawn the sorvanel-cli binary on pipes, write arguments or request lines, and parse what comes
 * back. Both levels point the data directory at a temporary one and the model configuration at a
 * fixture, so these have to be in place before state is opened or a child is started. Where a test
 * needs something to be still in flight, it holds it there with a promise, a FIFO without a writer
 * or a local HTTP server, not with sleeps.
 */
#include "commands/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "fixtures/media/media_fixtures.h"
#include "platform/headless_app.h"
#include "state/app_state.h"
#include "test_support.h"

// POSIX leaves it to the program to declare this; child_environment copies from it.
extern char** environ;

using commands::Answer;
using commands::Json;
using testing::HasSubstr;
using testing_support::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both roots are build-time macros, so the tests do not depend on the directory they are started
// from.
const fs::path kConfigFixture = fs::path(SORVANEL_SOURCE_DIR) / "tests/fixtures/config/full.json";
const fs::path kCli = fs::path(SORVANEL_BINARY_DIR) / "sorvanel-cli";

// A dispatcher over a real AppState whose handlers can be replaced by a recording probe.
class DispatcherTest : public testing::Test {
 protected:
  // Set before open_app_state runs, so that whatever it takes from these variables leads to the
  // temporary directory and the fixture. The last argument replaces values inherited from the
  // caller's shell.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    ::setenv("MODEL_CONFIG_PATH", kConfigFixture.c_str(), 1);
    auto opened = state::open_app_state();
    // A fatal failure here skips the test body, but TearDown still runs; resetting the two
    // pointers while they are still null does nothing.
    ASSERT_TRUE(opened.ok()) << opened.error().error.full_description();
    state_ = opened.value();
    pool_ = std::make_shared<commands::WorkerPool>(2);
    // The context is built from plain pointers to state_ and app_, so both must outlive the
    // dispatcher.
    dispatcher_ = std::make_unique<commands::Dispatcher>(commands::Context{state_.get(), &app_}, pool_);
  }
  void TearDown() override {
    pool_.reset();  // the queued tasks finish before the dispatcher goes
    dispatcher_.reset();
  }

  // Every command's handler answers "probed" and records the values it was handed.
  void probe_all() {
    // Works on the dispatcher current at the time of the call: a test that replaces dispatcher_
    // must install its probes again.
    for (const auto& e : dispatcher_->registry().entries()) {
      std::string name = e.name;
      // The name is captured by value because the probe outlives this loop step. The lock is
      // needed because a probe may run on a pool thread while the test thread reads the calls.
      dispatcher_->probe_handler(name, [this, name](const Json& values) -> Answer {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(name, values);
        return Json("probed");
      });
    }
  }
  // Returns a copy made under the lock, so the caller can inspect it without holding mutex_.
  std::vector<std::pair<std::string, Json>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Dispatches and waits for the answer (later, for an asynchronous command).
  std::optional<Answer> run(const std::string& name, const std::string& args_text) {
    // Shared with the callback, so an answer that arrives after the wait below has given up still
    // finds a live promise.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto fut = answer->get_future();
    bool known = dispatcher_->dispatch(name, Json::parse(args_text), [answer](Answer a) { answer->set_value(std::move(a)); });
    // An empty optional means the name is unknown; a refused or failed command comes back as an
    // Answer holding an error. Tests check has_value first to tell the two apart.
    if (!known) return std::nullopt;
    // Turns a lost answer into an ordinary failure instead of hanging the whole test run. For a
    // command answered inside dispatch the future is already ready here.
    if (fut.wait_for(10s) != std::future_status::ready) return Answer(lib::fail("no answer within 10 s"));
    return fut.get();
  }

  // Declared first and so destroyed last, after the state that was opened while it was the data
  // directory.
  TempDir data_;
  std::shared_ptr<state::AppState> state_;
  platform::HeadlessApp app_;
  std::shared_ptr<commands::WorkerPool> pool_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  // Guards calls_ against probes that append from pool threads.
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> calls_;
};

TEST_F(DispatcherTest, KnowsExactlyTheFiftyFiveNames) {
  // An exact count: adding or removing a command means changing this number too.
  EXPECT_EQ(dispatcher_->registry().entries().size(), 55u);
  probe_all();
  // Near misses of real names: other case, stray white space, a hyphen for the underscore, and
  // nothing at all. The explicit length 12 keeps the NUL and the x after get_config, so a lookup
  // that stopped at the NUL would wrongly match.
  for (const std::string& name : {std::string("Greet"), std::string("greet "), std::string(" greet"), std::string("GREET"),
                                  std::string("greet\n"), std::string("get-config"), std::string("get_config\0x", 12),
                                  std::string()}) {
    SCOPED_TRACE(testing::PrintToString(name));
    bool replied = false;
    // For an unknown name the false result is the only signal; the reply must stay uncalled, or a
    // caller acting on both would answer twice.
    EXPECT_FALSE(dispatcher_->dispatch(name, Json::object(), [&](Answer) { replied = true; }));
    EXPECT_FALSE(replied);
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(DispatcherTest, GreetAnswersTheNameUnchangedAndOneFixedSentence) {
  auto a = run("greet", R"({"name":"世界"})");
  ASSERT_TRUE(a && a->ok());
  std::string world = (*a)->get<std::string>();
  EXPECT_THAT(world, testing::StartsWith("你好, 世界! "));
  // The spaces around x must survive, so the prefix cut off below has two spaces after the comma
  // and one before the exclamation mark. What remains after each prefix has to be the same
  // sentence.
  auto b = run("greet", R"({"name":" x "})");
  ASSERT_TRUE(b && b->ok());
  EXPECT_EQ(world.substr(std::string("你好, 世界! ").size()), (*b)->get<std::string>().substr(std::string("你好,  x ! ").size()));
}

// Each case is either refused before the handler runs, with the command and the first bad key in
// the error, or reaches the probe as a JSON array of values in parameter order. A missing or null
// delayMs becomes 100 while an explicit 0 stays 0; other absent optional values arrive as null.
// Integers are judged by how they are written and by range: 5.0 is refused as an id, days accepts
// 2147483647 but not 2147483648, and delayMs goes up to 18446744073709551615. Unknown keys are
// ignored.
TEST_F(DispatcherTest, ArgumentReading) {
  probe_all();
  struct Case {
    const char* cmd;
    const char* args;
    const char* bad_key;  // rejected naming this key; null when accepted
    const char* values;   // accepted: what the handler is handed
  } cases[] = {
      {"paste_text", R"({"text":"a","delayMs":-1})", "delayMs", nullptr},
      {"paste_text", R"({"text":"a","delayMs":1.5})", "delayMs", nullptr},
      {"paste_text", R"({"text":"a","delayMs":"100"})", "delayMs", nullptr},
      {"paste_text", R"({"text":"a","delayMs":null})", nullptr, R"(["a",100])"},
      {"paste_text", R"({"text":"a"})", nullptr, R"(["a",100])"},
      {"paste_text", R"({"text":"a","delayMs":0})", nullptr, R"(["a",0])"},
      {"paste_text", R"({"text":" a\n","delayMs":18446744073709551615})", nullptr, R"([" a\n",18446744073709551615])"},
      {"delete_transcription", R"({"id":"5"})", "id", nullptr},
      {"delete_transcription", R"({"id":5.0})", "id", nullptr},
      {"delete_transcription", R"({"id":5e0})", "id", nullptr},
      {"delete_transcription", R"({"id":true})", "id", nullptr},
      {"delete_transcription", R"({"id":-9223372036854775808})", nullptr, "[-9223372036854775808]"},
      {"get_token_stats", R"({"days":2147483648})", "days", nullptr},
      {"get_token_stats", R"({"days":-2147483649})", "days", nullptr},
      {"get_token_stats", R"({"days":2147483647})", nullptr, "[2147483647]"},
      {"delete_transcriptions_before_days", R"({"days":2147483648})", "days", nullptr},
      {"set_setting", R"({"key":"k"})", "value", nullptr},
      {"set_setting", R"({"key":"k","value":null})", "value", nullptr},
      {"set_setting", R"({"key":"k","value":"v","state":{},"app":"x","other":[1]})", nullptr, R"(["k","v"])"},
      {"copy_to_clipboard", R"({"text":null})", "text", nullptr},
      {"save_transcription", R"({"originalText":"o","optimizedText":null})", nullptr, R"(["o",null,null,null,null,null,null])"},
      {"save_transcription", R"({"originalText":"o"})", nullptr, R"(["o",null,null,null,null,null,null])"},
      {"save_transcription", R"({"durationMs":1.5})", "originalText", nullptr},  // the first bad key in order
      {"save_transcription", R"({"originalText":"o","durationMs":9223372036854775808})", "durationMs", nullptr},
      {"list_transcriptions", "{}", nullptr, "[null,null]"},
      {"vad_stream_start", "{}", nullptr, "[null]"},
      {"vad_stream_start", R"({"config":null})", nullptr, "[null]"},
      {"vad_stream_start", R"({"config":[600,280,12000,300,true]})", nullptr, "[[600,280,12000,300,true]]"},
      {"vad_stream_start", R"({"config":"x"})", "config", nullptr},
      {"vad_stream_flush", R"({"sessionId":"s","maxEndMs":-5})", "maxEndMs", nullptr},
      {"set_system_mute", R"({"mute":1})", "mute", nullptr},
      {"greet", R"({"name":"x","state":1,"app":2})", nullptr, R"(["x"])"},
      {"greet", "[]", "name", nullptr},
      {"get_config", R"({"state":null})", nullptr, "[]"},
      {"extract_audio_for_cloud", "{}", "filePath", nullptr},  // refused inside its task
      {"get_file_media_info", "{}", "filePath", nullptr},      // refused before it goes to the pool
      {"get_file_media_info", R"({"filePath":" a.mp3"})", nullptr, R"([" a.mp3"])"},
      {"read_audio_file", R"({"path":"p.wav"})", nullptr, R"(["p.wav"])"},
      {"check_ffmpeg_status", "{}", nullptr, "[]"},
      {"call_llm_api", R"({"args":null})", "args", nullptr},
      {"call_llm_api", R"({"args":"x"})", "args", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    // A probe records its call before it answers, so once the previous answer is in, nothing is
    // still appending to this list.
    calls_.clear();
    auto a = run(c.cmd, c.args);
    ASSERT_TRUE(a.has_value());
    if (c.bad_key != nullptr) {
      ASSERT_FALSE(a->ok());
      // The backticks are part of the match, so the name must appear quoted in the message and not
      // just as part of a longer word.
      EXPECT_THAT(a->error(), HasSubstr(std::string("`") + c.cmd + "`"));
      EXPECT_THAT(a->error(), HasSubstr(std::string("`") + c.bad_key + "`"));
      EXPECT_TRUE(calls().empty()) << "the handler ran";
    } else {
      ASSERT_TRUE(a->ok()) << a->error();
      ASSERT_EQ(calls().size(), 1u);
      EXPECT_EQ(calls()[0].first, c.cmd);
      // Compared as compact text, not as JSON values, so that 100 and 100.0 count as different and
      // the largest integers are checked digit by digit.
      EXPECT_EQ(calls()[0].second.dump(), c.values);
    }
  }
}

// A record argument may come in either form; its own reader decides on the fields.
TEST_F(DispatcherTest, RecordArgumentsReachTheirReaderInEitherForm) {
  probe_all();
  for (const char* args : {R"({"args":{"providerType":"llm"}})", R"({"args":["llm","p","u","k","m"]})"}) {
    calls_.clear();
    auto a = run("test_provider_connection", args);
    ASSERT_TRUE(a && a->ok());
    ASSERT_EQ(calls().size(), 1u);
    // The record is passed on untouched as the single element of the value array: the second form
    // arrives as [["llm","p","u","k","m"]], not flattened into five values.
    EXPECT_EQ(calls()[0].second, Json::array({Json::parse(args)["args"]}));
  }
}

// The asynchronous runtime: a slow command in flight holds back neither a synchronous command
// nor the dispatcher, and an asynchronous command reads its argument only inside its task.
TEST_F(DispatcherTest, SlowAsyncCommandDoesNotHoldBackOthers) {
  // A single worker makes the second pooled command wait behind the first. The dispatcher is
  // rebuilt because the one from SetUp was given the pool of two.
  pool_ = std::make_shared<commands::WorkerPool>(1);
  dispatcher_ = std::make_unique<commands::Dispatcher>(commands::Context{state_.get(), &app_}, pool_);
  std::promise<void> release;
  // A shared future can be copied into the handler, which then waits on its own copy.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  dispatcher_->probe_handler("test_vad_timestamps", [&, released](const Json&) -> Answer {
    started.set_value();
    // Keeps the only worker occupied until the test calls release.set_value().
    released.wait();
    return Json("slow done");
  });

  std::promise<Answer> slow;
  ASSERT_TRUE(dispatcher_->dispatch("test_vad_timestamps", Json{{"filePath", "x.wav"}},
                                    [&](Answer a) { slow.set_value(std::move(a)); }));
  // Confirms that the worker is really inside the slow handler; otherwise the pending checks
  // further down could pass merely because nothing had started yet.
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

  // Queued behind the slow one on the single worker: not yet read, not yet answered.
  std::promise<Answer> queued;
  // The arguments lack filePath on purpose. If they were read during dispatch the error would be
  // there at once, so the later timeout shows that reading waits for the task.
  ASSERT_TRUE(dispatcher_->dispatch("extract_audio_for_cloud", Json::object(),
                                    [&](Answer a) { queued.set_value(std::move(a)); }));
  // A synchronous command answers inside its dispatch call.
  std::optional<Answer> greeting;
  // Capturing a local by reference works here because the reply comes before dispatch returns,
  // which the next assertion confirms.
  ASSERT_TRUE(dispatcher_->dispatch("greet", Json{{"name", "a"}}, [&](Answer a) { greeting = std::move(a); }));
  ASSERT_TRUE(greeting.has_value());
  EXPECT_TRUE(greeting->ok());

  auto slow_answer = slow.get_future();
  auto queued_answer = queued.get_future();
  // A zero wait only polls: both commands must still be pending after greet has been answered.
  EXPECT_EQ(slow_answer.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(queued_answer.wait_for(0s), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(slow_answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slow_answer.get().value(), Json("slow done"));
  ASSERT_EQ(queued_answer.wait_for(10s), std::future_status::ready);
  // The missing argument is reported only now, once the worker is free and the task runs.
  EXPECT_THAT(queued_answer.get().error(), HasSubstr("`filePath`"));
}

// ffprobe and ffmpeg reading a FIFO (or a stalled mount) never end by themselves: each command
// that starts one fails at the tool's time limit, and meanwhile the other commands are answered,
// a synchronous one inside its dispatch call.
TEST_F(DispatcherTest, HangingToolsAreKilledAtTheirLimitWhileOtherCommandsAreAnswered) {
  // Five seconds for each limit keeps the test short, and the zero per media second keeps a file's
  // length from adding to it. The object has to stay alive until the last answer is in.
  media_fixtures::ScopedToolTimeLimits limits(
      {.probe = 5s, .conversion_base = 5s, .conversion_per_media_second = 0, .conversion_unknown = 5s});
  // Eight workers for six hanging commands, so each can have its own and their time limits run
  // side by side, not one after another.
  pool_ = std::make_shared<commands::WorkerPool>(8);
  dispatcher_ = std::make_unique<commands::Dispatcher>(commands::Context{state_.get(), &app_}, pool_);
  TempDir dir;
  // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does, so the
  // tool hangs without using the processor.
  for (const char* name : {"stuck.mp3", "stuck.wav"}) ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);

  // The 5 in this text is the probe limit set above; change one and the other must follow.
  // get_file_media_info reports the message bare, while the extraction commands put their own
  // prefix before it.
  const std::string probe_timeout = "ffprobe 执行超时: 超过 5 秒未完成，已终止";
  struct Case {
    const char* cmd;
    const char* file;
    std::string error;
  } cases[] = {
      {"get_file_media_info", "stuck.mp3", probe_timeout},
      {"extract_audio_compressed", "stuck.mp3", "音频提取失败: " + probe_timeout},
      {"extract_audio_for_cloud", "stuck.mp3", "音频提取失败: " + probe_timeout},
      {"extract_audio_with_vad", "stuck.mp3", "音频提取失败: " + probe_timeout},
      {"test_vad_timestamps", "stuck.mp3", "音频提取失败: " + probe_timeout},
      {"test_vad_timestamps", "stuck.wav", "音频提取失败: " + probe_timeout},
  };
  std::vector<std::future<Answer>> answers;
  for (const auto& c : cases) {
    // Each callback owns a share of its promise, since it runs long after this loop step has
    // ended.
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    ASSERT_TRUE(dispatcher_->dispatch(c.cmd, Json{{"filePath", (dir / c.file).string()}},
                                      [promise](Answer a) { promise->set_value(std::move(a)); }));
  }
  EXPECT_EQ(answers[0].wait_for(0s), std::future_status::timeout) << "get_file_media_info held up its caller";

  std::optional<Answer> greeting;
  ASSERT_TRUE(dispatcher_->dispatch("greet", Json{{"name", "a"}}, [&](Answer a) { greeting = std::move(a); }));
  ASSERT_TRUE(greeting.has_value());
  EXPECT_TRUE(greeting->ok());
  std::optional<Answer> refused;
  ASSERT_TRUE(dispatcher_->dispatch("get_file_media_info", Json::object(), [&](Answer a) { refused = std::move(a); }));
  ASSERT_TRUE(refused.has_value()) << "a bad argument is refused at once";
  EXPECT_THAT(refused->error(), HasSubstr("`filePath`"));

  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].cmd) + " " + cases[i].file);
    // Far longer than the five-second limits, so a loaded machine does not fail the test, yet a
    // tool that is never killed still does.
    ASSERT_EQ(answers[i].wait_for(60s), std::future_status::ready);
    Answer a = answers[i].get();
    ASSERT_FALSE(a.ok()) << a.value().dump();
    EXPECT_EQ(a.error(), cases[i].error);
  }
}

// A handler that answers later may still fail after taking the reply: the call settles once.
TEST_F(DispatcherTest, DeferredCallIsAnsweredOnce) {
  int answers = 0;
  // The handler throws instead of returning an answer. The count is read right after dispatch, so
  // by then the exception must have become exactly one reply: 0 would mean a lost call, 2 a double
  // answer.
  dispatcher_->probe_handler("read_clipboard", [](const Json&) -> Answer { throw std::runtime_error("late failure"); });
  EXPECT_TRUE(dispatcher_->dispatch("read_clipboard", Json::object(), [&](Answer) { ++answers; }));
  EXPECT_EQ(answers, 1);
}

// ---- the command-line driver

struct Ran {
  // Stays or becomes -1 when the child did not exit by itself, for example after a signal; real
  // exit codes are never negative.
  int status = -1;
  std::string out, err;
};

// Copies the parent's environment without the proxy settings and the two variables the tests
// control, then appends its own values. Dropping the old entries first matters: with duplicates,
// getenv would usually find the inherited one.
std::vector<std::string> child_environment(const TempDir& data) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    std::string name = v.substr(0, v.find('='));
    std::string lower = name;
    // Proxy variables are in use in both cases, HTTP_PROXY as well as http_proxy, so names are
    // compared in lower case. The cast is needed because tolower is undefined for negative char
    // values.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The loopback fake must be reached directly.
    if (lower == "http_proxy" || lower == "https_proxy" || lower == "all_proxy" || lower == "no_proxy") continue;
    if (name == "XDG_DATA_HOME" || name == "MODEL_CONFIG_PATH") continue;
    env.push_back(v);
  }
  env.push_back("XDG_DATA_HOME=" + data.path().string());
  env.push_back("MODEL_CONFIG_PATH=" + kConfigFixture.string());
  env.push_back("NO_PROXY=127.0.0.1,localhost");
  return env;
}

// The pointers lead into the strings of v, so v must neither change nor go away while the result
// is in use. The closing null is how exec-style calls find the end of the array.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns one driver process and the parent's ends of its two pipes. A test writes requests, reads
// answers line by line, and calls finish to end the input and collect the rest; if it leaves
// early, the destructor kills and reaps the process. The TempDir passed in must outlive the
// object, since stderr is kept in it.
class Child {
 public:
  // Starts the driver with stdin and stdout on pipes; stderr goes to a file.
  Child(std::vector<std::string> args, const TempDir& data) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child; only the copies made by dup2,
    // which lose the flag, survive there. If the child kept the writing end of its own stdin, it
    // would never see the input end.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // With a file, the child cannot block on a full stderr pipe while the test reads only stdout.
    err_path_ = data / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Becomes argv[0]. It has to go in before c_strings takes its pointers, because inserting
    // moves the strings.
    args.insert(args.begin(), kCli.string());
    auto env = child_environment(data);
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    EXPECT_EQ(::posix_spawn(&pid_, kCli.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The parent's copies of the child's ends are closed by now. With out[1] still open here,
    // read_line would get no end of file after the child exits.
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    close_input();
    // Only a child that has not been reaped is signalled; after waitpid its number may belong to
    // another process.
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  void write_line(const std::string& line) { write(line + "\n"); }
  void write(const std::string& bytes) {
    // A pipe may take only part of a large block, so the loop carries on from the offset reached.
    // A failed assertion leaves just this function, not the test.
    for (std::size_t off = 0; off < bytes.size();) {
      ssize_t n = ::write(in_, bytes.data() + off, bytes.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<std::size_t>(n);
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    // Makes repeated calls harmless: finish closes the input and the destructor calls this again,
    // when the old number could already belong to another descriptor.
    in_ = -1;
  }
  // The next line of stdout, or nothing when none comes within the timeout (or at its end).
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    // The deadline covers the whole call, so data trickling in without a line end cannot extend
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Looks in the buffer before reading, as one read may bring several lines. After "a\nb\nc"
      // arrives, three calls give "a", then "b", then wait for the rest of "c".
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      // At the end of the output an unfinished line stays in buffer_, where finish picks it up.
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // Closing stdin tells the driver that no more requests come. The output is drained before
  // waitpid, because a child blocked on a full stdout pipe would never exit.
  Ran finish() {
    close_input();
    Ran r;
    while (auto l = read_line(10s)) r.out += *l + "\n";
    r.out += buffer_;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    waited_ = true;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = testing_support::read_file(err_path_);
    return r;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool waited_ = false;
  std::string buffer_;
  fs::path err_path_;
};

Ran run_cli(std::vector<std::string> args) {
  // Declared before the child, so the directory is removed only after the process is gone.
  TempDir data;
  Child child(std::move(args), data);
  return child.finish();
}

class CliTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(kCli)) << "build the sorvanel-cli target first"; }
};

TEST_F(CliTest, CallPrintsTheAnswerOrTheError) {
  Ran greet = run_cli({"call", "greet", R"({"name":"世界"})"});
  EXPECT_EQ(greet.status, 0);
  // The answer is printed as JSON, hence the quotation mark in front of the greeting.
  EXPECT_THAT(greet.out, testing::StartsWith("\"你好, 世界! "));

  for (const char* name : {"Greet", "greet "}) {
    Ran r = run_cli({"call", name, "{}"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(std::string(name) + " not found"));
  }

  Ran bad = run_cli({"call", "paste_text", R"({"text":"a","delayMs":"100"})"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("`paste_text`"));
  EXPECT_THAT(bad.err, HasSubstr("`delayMs`"));
}

// The listing comes from the same tables as the dispatcher: every command once, with its mode.
TEST_F(CliTest, ListNamesEveryCommandWithHowItRuns) {
  Ran list = run_cli({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::string expected;
  const commands::Registry registry;
  // Built in registry order and compared as a whole, so a missing, repeated or reordered line
  // fails. Since mode_name supplies both sides, the literal lines below pin the actual wording,
  // one for each of four modes.
  for (const auto& e : registry.entries()) expected += e.name + " " + commands::mode_name(e.mode) + "\n";
  EXPECT_EQ(list.out, expected);
  for (const char* line : {"greet sync\n", "paste_text deferred\n", "read_audio_file blocking\n", "call_llm_api async\n"})
    EXPECT_THAT(list.out, HasSubstr(line));
}

TEST_F(CliTest, ServeAnswersEveryLineAndEveryCallInFlight) {
  TempDir data;
  Child serve({"serve"}, data);
  // This call is refused only inside its asynchronous task, and finish closes the input soon
  // after, so the driver must wait for calls in flight before it exits.
  serve.write_line(R"({"id":1,"cmd":"extract_audio_for_cloud","args":{}})");
  serve.write_line(R"({"id":"two","cmd":"greet","args":{"name":"b"}})");
  serve.write_line(R"({"id":3,"cmd":"Greet","args":{}})");
  serve.write_line(R"({"id":4,"cmd":5})");
  serve.write_line("not json");
  Ran r = serve.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, Json> by_id;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    Json j = Json::parse(line);
    // Answers may come in any order, so they are filed by the id's JSON text: 1 becomes "1", the
    // string two keeps its quotation marks, and the unparsable line ends up under "null". Five
    // distinct keys mean that no request went unanswered.
    by_id[j["id"].dump()] = j;
  }
  ASSERT_EQ(by_id.size(), 5u) << r.out;
  EXPECT_THAT(by_id["1"]["err"].get<std::string>(), HasSubstr("`filePath`"));
  EXPECT_THAT(by_id["\"two\""]["ok"].get<std::string>(), testing::StartsWith("你好, b! "));
  EXPECT_THAT(by_id["3"]["err"].get<std::string>(), HasSubstr("Greet"));
  EXPECT_TRUE(by_id["4"].contains("err"));
  EXPECT_TRUE(by_id["null"].contains("err"));
}

// Depth 2 gives "[[]]": one array inside another, so depth counts the brackets opened.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Arrays and objects deeper than 256 levels are refused without being built (copying them would
// overflow the stack); the request's id is still given where it can be read, and serving goes on.
TEST_F(CliTest, ServeRefusesDeeplyNestedRequestsAndAnswersTheNext) {
  TempDir data;
  Child serve({"serve"}, data);
  const std::string too_deep = "请求嵌套过深: 嵌套超过 256 层";
  // The pair 254 and 255 sits on the boundary: with the request object and args around them they
  // make 256 and 257 levels. A too-deep id cannot be given back, so null is expected there, and a
  // top-level array is refused for not being an object, whatever its depth. The last case shows
  // that the driver still works.
  struct Case {
    std::string line;
    Json id;
    const char* err;  // null: answered "ok"
  } cases[] = {
      {R"({"id":1,"cmd":"greet","args":{"name":"x","deep":)" + nested_arrays(20000) + "}}", 1, too_deep.c_str()},
      // The request object, args and 254 arrays: 256 levels.
      {R"({"id":2,"cmd":"greet","args":{"name":"x","deep":)" + nested_arrays(254) + "}}", 2, nullptr},
      {R"({"id":3,"cmd":"greet","args":{"name":"x","deep":)" + nested_arrays(255) + "}}", 3, too_deep.c_str()},
      {R"({"cmd":"greet","args":{"name":"x"},"id":)" + nested_arrays(20000) + "}", nullptr, too_deep.c_str()},
      {nested_arrays(20000), nullptr, "请求必须是 JSON 对象"},
      {R"({"id":6,"cmd":"greet","args":{"name":"after"}})", 6, nullptr},
  };
  for (const auto& c : cases) serve.write_line(c.line);
  // Answers are expected in request order, which fits since greet replies synchronously and
  // refusals need no task.
  for (const auto& c : cases) {
    // Some of these lines are over 40000 characters long, so the trace shows only their beginning.
    SCOPED_TRACE(c.line.substr(0, 60));
    auto line = serve.read_line(30s);
    ASSERT_TRUE(line.has_value()) << "no answer";
    Json answer = Json::parse(*line);
    EXPECT_EQ(answer["id"], c.id);
    if (c.err) {
      EXPECT_EQ(answer["err"], c.err);
    } else {
      EXPECT_THAT(answer["ok"].get<std::string>(), testing::StartsWith("你好, "));
    }
  }
  EXPECT_EQ(serve.finish().status, 0);

  Ran call = run_cli({"call", "greet", R"({"name":"x","deep":)" + nested_arrays(20000) + "}"});
  // Arguments refused for their nesting exit with 2, unlike the 1 given for an unknown command or
  // a bad argument value.
  EXPECT_EQ(call.status, 2);
  EXPECT_THAT(call.err, HasSubstr("参数嵌套过深: 嵌套超过 256 层"));
}

TEST_F(CliTest, ServeSplitsItsInputIntoLinesWhateverTheBlocks) {
  TempDir data;
  Child serve({"serve"}, data);
  // Several requests in one write, blank lines, a line far longer than one read, a line end
  // written on its own, and a last request without a line end.
  const std::string long_name(300 * 1024, 'x');
  // This block carries a full request, an empty line and the first half of request 2, whose other
  // half follows in the next write with a \r\n ending.
  serve.write("{\"id\":1,\"cmd\":\"greet\",\"args\":{\"name\":\"a\"}}\n\n{\"id\":2,\"cmd\":\"greet\",");
  serve.write("\"args\":{\"name\":\"b\"}}\r\n");
  serve.write_line(R"({"id":3,"cmd":"greet","args":{"name":")" + long_name + R"("}})");
  serve.write(R"({"id":4,"cmd":"greet","args":{"name":"d"}})");
  serve.write("\n");
  serve.write(R"({"id":5,"cmd":"greet","args":{"name":"e"}})");
  // finish closes stdin, so request 5 is ended by the end of input instead of a newline.
  Ran r = serve.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    Json j = Json::parse(line);
    ASSERT_TRUE(j.contains("ok")) << line.substr(0, 200);
    // Nine bytes cover the greeting's prefix and the first letter of the name: each Chinese
    // character takes three bytes, the comma and space two, which makes eight. This keeps the long
    // name out of the comparison.
    names.push_back(j["id"].dump() + ":" + j["ok"].get<std::string>().substr(0, 9));
  }
  EXPECT_THAT(names, testing::ElementsAre("1:你好, a", "2:你好, b", "3:你好, x", "4:你好, d", "5:你好, e"));
}

// A loopback stand-in for a chat-completion provider that holds its answer until released.
class HeldProvider {
 public:
  HeldProvider() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, which getsockname reads back below.
    // Parallel test runs therefore do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Must exist before the thread starts, since serve polls it at once.
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~HeldProvider() {
    // Frees a thread that is holding an answer; the byte written next frees one still waiting for
    // a connection. Joining comes before the closes so that no descriptor disappears while serve
    // uses it.
    release();
    (void)!::write(stop_[1], "x", 1);  // wakes a wait for a request that never came
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  int port() const { return port_; }
  std::shared_future<void> requested() const { return requested_future_; }
  void release() {
    // Both the test and the destructor may call release, and setting a promise twice would throw.
    std::call_once(released_once_, [this] { release_.set_value(); });
  }

 private:
  void serve() {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // On a timeout or a stop signal the thread ends without ever marking the request as received.
    if (::poll(p, 2, 15000) <= 0 || p[1].revents != 0) return;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string req;
    char buf[4096];
    size_t body_at = std::string::npos, length = 0;
    // Reads until the header's end is known and the whole body is in. If the header with its blank
    // line takes 200 bytes and announces 50, the loop ends at 250 bytes.
    while (body_at == std::string::npos || req.size() < body_at + length) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 15000) <= 0) break;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      if (body_at == std::string::npos && (body_at = req.find("\r\n\r\n")) != std::string::npos) {
        body_at += 4;
        std::string head = req.substr(0, body_at);
        // Header names are case-insensitive, so the search runs on a lower-case copy. 15 is the
        // length of "content-length:", and stoul skips the space after it.
        for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (auto cl = head.find("content-length:"); cl != std::string::npos) length = std::stoul(head.substr(cl + 15));
        // A client that sends this header holds back its body until it gets the interim reply;
        // without it both sides would wait for each other.
        if (head.find("expect: 100-continue") != std::string::npos) {
          const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
          (void)!::write(c, cont, std::strlen(cont));
        }
      }
    }
    requested_.set_value();
    // Limited to 15 seconds, so a test that never releases still gets an answer and the join
    // cannot hang. get_future may be called only once per promise, which holds because serve runs
    // once.
    release_.get_future().wait_for(15s);
    std::string body =
        R"({"choices":[{"message":{"role":"assistant","content":"好"}}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
    // The length counts bytes, as HTTP requires, and not characters; the reply's content holds a
    // three-byte one.
    std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::write(c, resp.data(), resp.size());
    ::close(c);
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::promise<void> requested_;
  // Taken from requested_, so it must be declared after it. Being shared, it can be handed out by
  // requested() many times.
  std::shared_future<void> requested_future_ = requested_.get_future().share();
  std::promise<void> release_;
  std::once_flag released_once_;
  std::thread thread_;
};

TEST_F(CliTest, ServeAnswersASyncCommandWhileASlowAsyncOneIsInFlight) {
  // Declared before the child and so destroyed after it: when the test leaves early, the driver is
  // killed first and the provider's thread is stopped afterwards.
  HeldProvider provider;
  TempDir data;
  Child serve({"serve"}, data);
  // The outer args maps parameter names to values, and the command's one parameter is itself
  // called args, hence the two levels.
  Json llm = {{"id", 1},
              {"cmd", "call_llm_api"},
              {"args",
               {{"args",
                 {{"providerId", "fake"},
                  {"baseUrl", "http://127.0.0.1:" + std::to_string(provider.port()) + "/v1"},
                  {"apiKey", "k"},
                  {"modelId", "m"},
                  {"systemPrompt", "s"},
                  {"userText", "u"}}}}}};
  serve.write_line(llm.dump());

  // Wait until the request is held by the provider (the command is in flight).
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Alternates short waits on the provider and on the driver's output, so an answer that comes too
  // early is noticed at once and not only at the deadline.
  while (provider.requested().wait_for(10ms) != std::future_status::ready) {
    if (auto early = serve.read_line(10ms)) {
      if (early->find("命令暂不可用") != std::string::npos) GTEST_SKIP() << "call_llm_api is not built yet: " << *early;
      FAIL() << "answered before the provider answered: " << *early;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the provider was never asked";
  }

  serve.write_line(R"({"id":2,"cmd":"greet","args":{"name":"b"}})");
  auto first = serve.read_line(10s);
  ASSERT_TRUE(first.has_value());
  // The request sent second must be answered first, while the provider still holds the other one.
  EXPECT_EQ(Json::parse(*first)["id"], 2) << *first;

  // Only now can the first call finish, so its answer is due as the next line, carrying the
  // content from the provider's reply.
  provider.release();
  auto second = serve.read_line(10s);
  ASSERT_TRUE(second.has_value());
  Json answer = Json::parse(*second);
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["ok"]["text"], "好") << *second;
  EXPECT_EQ(serve.finish().status, 0);
}

}  // namespace
