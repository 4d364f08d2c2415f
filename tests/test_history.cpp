// The history, settings and data-folder commands as the page calls them: through the dispatcher
// with JSON arguments, and end to end through the command-line driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "lib/logging.h"
#include "state/app_state.h"
#include "log_capture.h"
#include "test_support.h"

// Drives the history, settings, log and folder commands against a real SQLite file kept in a
// temporary directory. Most cases go through a fixture that points XDG_DATA_HOME at that
// directory, opens the application state and sends JSON arguments through the dispatcher; a
// captured log sink shows what was logged. Some cases reach past the commands to the database or
// the file system, to plant rows the commands would refuse or to compare answers with what is
// stored. The last part spawns the command-line program with its own environment and reads its
// output through pipes, so rows have to survive from one process to the next.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using commands::Json;
using testing_support::CaptureSink;
using testing_support::keys_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Compared as a whole vector with the keys of each returned record, so a missing, extra or
// reordered field fails the test. A new field in the answer has to be added here at its position.
const std::vector<std::string> kRecordKeys = {
    "id",        "original_text",   "optimized_text",   "translated_text", "audio_path",
    "duration_ms", "model_id",      "stt_provider",     "stt_latency_ms",  "ai_tokens",
    "ai_input_tokens", "ai_output_tokens", "ai_latency_ms", "created_at"};

// Keeps the order of the records, so comparing the result also checks the order of the answer. An
// empty array gives an empty vector, and a text that is not a string makes get throw.
std::vector<std::string> original_texts(const Json& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r["original_text"].get<std::string>());
  return out;
}

// Each test gets a fresh instance, and so its own temporary directory and an empty database. The
// two environment variables stay set in the process after a test; the next SetUp overwrites them.
class HistoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be set before the state is opened, because the database path is derived
    // from XDG_DATA_HOME. Set later, the state would open a database outside the temporary
    // directory.
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    setenv("MODEL_CONFIG_PATH", SORVANEL_SOURCE_DIR "/model_config.json", 1);
    sink_ = std::make_shared<CaptureSink>();
    logging::install({sink_});
    auto opened = state::open_app_state();
    // A fatal failure here leaves SetUp, and the framework then skips the test body but still runs
    // TearDown, where resetting empty pointers does nothing.
    ASSERT_TRUE(opened.ok()) << opened.error().error.full_description();
    state_ = opened.value();
    dispatcher_ = std::make_unique<commands::Dispatcher>(commands::Context{state_.get(), nullptr},
                                                         std::make_shared<commands::WorkerPool>(1));
    // Drops whatever start-up logged, so tests can compare the captured messages with an exact
    // list.
    sink_->clear();
  }
  void TearDown() override {
    // The dispatcher's context holds a raw pointer to the state, so it goes first. The sink list
    // is emptied last, which still captures anything logged while the two shut down.
    dispatcher_.reset();
    state_.reset();
    logging::install({});
  }

  // Turns the callback interface into a plain return value. The callback writes to a local
  // variable that is read as soon as dispatch returns, so the helper suits commands that reply
  // before then. An unknown name fails the test, and a missing reply comes back as the error "no
  // answer".
  commands::Answer call(const std::string& name, Json args = Json::object()) {
    std::optional<commands::Answer> answer;
    bool known = dispatcher_->dispatch(name, std::move(args), [&](commands::Answer a) { answer = std::move(a); });
    EXPECT_TRUE(known) << name;
    if (!answer) return lib::fail(std::string("no answer"));
    return std::move(*answer);
  }
  // For calls that are expected to succeed. A failure is recorded with the command's name and
  // error text, and the test carries on with a null value, so later expectations may fail as well.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok()) << name << ": " << (a.ok() ? "" : a.error());
    return a.ok() ? a.value() : Json();
  }
  // A row with a chosen creation time, straight into the table.
  void insert_at(const std::string& text, const std::string& created_at) {
    // The return type is spelled out because the lambda returns either a failure or a Unit, which
    // have different types. The row bypasses the save command, which offers no way to choose
    // created_at; the columns left out take the table's defaults.
    auto r = state_->db.run_locked([&](core::db::sqlite::Connection& c) -> core::db::sqlite::Status {
      auto s = c.prepare("INSERT INTO transcriptions (original_text, created_at) VALUES (?1, ?2)");
      if (!s) return lib::fail(s.error());
      (void)s->bind(1, std::string_view(text));
      (void)s->bind(2, std::string_view(created_at));
      auto done = s->run();
      if (!done) return lib::fail(done.error());
      return lib::Unit{};
    });
    // A fatal assertion in a helper leaves just the helper. The calling test goes on with the row
    // missing, though it is already marked as failed.
    ASSERT_TRUE(r.ok()) << r.error().message();
  }

  // Declared first and so destroyed last, which keeps the directory in place until the state that
  // uses files inside it is gone.
  TempDir data_;
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

// Follows three rows through saving, listing, updating, deleting and clearing: one with just the
// original text, one with all optional fields, one with an empty text. Absent values must come
// back as null, and an empty string must stay distinct from null.
TEST_F(HistoryCommands, SaveThenListAnswersFourteenFieldsInOrder) {
  EXPECT_EQ(ok("list_transcriptions"), Json::array());
  Json id = ok("save_transcription", {{"originalText", "只有原文"}});
  ASSERT_TRUE(id.is_number_integer());
  Json full = ok("save_transcription", {{"originalText", "原文"},
                                        {"optimizedText", "优化"},
                                        {"translatedText", "translated"},
                                        {"audioPath", "/r/x.wav"},
                                        {"durationMs", 4200},
                                        {"sttLatencyMs", 310},
                                        {"aiLatencyMs", 990}});
  // Ids grow with each save, which lets the rest of the test tell the rows apart without relying
  // on their order.
  EXPECT_GT(full.get<int64_t>(), id.get<int64_t>());
  Json empty = ok("save_transcription", {{"originalText", ""}, {"optimizedText", nullptr}});

  // An explicit null for limit or offset counts as not given, so the defaults apply and all three
  // rows come back.
  Json list = ok("list_transcriptions", {{"limit", nullptr}, {"offset", nullptr}});
  ASSERT_EQ(list.size(), 3u);
  for (const auto& r : list) {
    EXPECT_EQ(keys_of(r), kRecordKeys);
    // No call passed a provider, so "cloud" is filled in on the way to the table or back. The
    // model and the token counts have no such default and stay null.
    EXPECT_EQ(r["stt_provider"], "cloud");
    EXPECT_TRUE(r["model_id"].is_null());
    EXPECT_TRUE(r["ai_tokens"].is_null() && r["ai_input_tokens"].is_null() && r["ai_output_tokens"].is_null());
    EXPECT_TRUE(std::regex_match(r["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  }
  // Captures the list by reference, so once the list is reassigned further down the same helper
  // searches the new one. An id that is not found gives a null value.
  auto by_id = [&](const Json& want) {
    for (const auto& r : list)
      if (r["id"] == want) return r;
    return Json();
  };
  Json only = by_id(id);
  EXPECT_EQ(only["original_text"], "只有原文");
  for (const char* k : {"optimized_text", "translated_text", "audio_path", "duration_ms", "stt_latency_ms",
                        "ai_latency_ms"})
    EXPECT_TRUE(only[k].is_null()) << k;
  Json f = by_id(full);
  EXPECT_EQ(f["optimized_text"], "优化");
  EXPECT_EQ(f["translated_text"], "translated");
  EXPECT_EQ(f["audio_path"], "/r/x.wav");
  EXPECT_EQ(f["duration_ms"], 4200);
  EXPECT_EQ(f["stt_latency_ms"], 310);
  EXPECT_EQ(f["ai_latency_ms"], 990);
  EXPECT_EQ(by_id(empty)["original_text"], "");  // an empty string stays one

  // A null text clears the stored one, and a missing optimizedText is accepted too. Updating or
  // deleting the unknown id 424242 succeeds with null and changes no row, as the next listing
  // confirms.
  EXPECT_TRUE(ok("update_transcription_optimized_text", {{"id", full}, {"optimizedText", nullptr}}).is_null());
  EXPECT_TRUE(ok("update_transcription_optimized_text", {{"id", id}, {"optimizedText", "新"}}).is_null());
  EXPECT_TRUE(ok("update_transcription_optimized_text", {{"id", 424242}}).is_null());
  EXPECT_TRUE(ok("delete_transcription", {{"id", empty}}).is_null());
  EXPECT_TRUE(ok("delete_transcription", {{"id", 424242}}).is_null());
  list = ok("list_transcriptions");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(by_id(full).is_null() == false);
  // One row was set to the new text and the other cleared, so each must show its own change. An
  // update that ignored the id would fail here.
  for (const auto& r : list) EXPECT_EQ(r["optimized_text"], r["id"] == id ? Json("新") : Json(nullptr));

  EXPECT_TRUE(ok("clear_transcriptions").is_null());
  // The answer is a pair: the number of rows, then the sum of their durations. With no rows the
  // sum is 0, not null.
  EXPECT_EQ(ok("count_transcriptions", {{"sinceTimestamp", 0}}), Json::array({0, 0}));
}

TEST_F(HistoryCommands, ListDefaultsAndPages) {
  // The times are zero-padded, so sorting them as text sorts them by time: row 61 gets 01:01:00
  // and row 201 gets 03:21:00. Distinct minutes make the expected order unambiguous.
  for (int i = 1; i <= 201; ++i) {
    // one row per minute, newest last
    insert_at(fmt::format("r{}", i), fmt::format("2025-01-01 {:02}:{:02}:00", i / 60, i % 60));
  }
  // Without arguments the limit is 200, newest first. With 201 rows the oldest one, r1, falls off
  // the end.
  Json all = ok("list_transcriptions");
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front()["original_text"], "r201");
  EXPECT_EQ(all.back()["original_text"], "r2");
  // An offset of 100 skips r201 down to r102, so this page starts at r101 and its hundredth row is
  // r2.
  Json page = ok("list_transcriptions", {{"limit", 100}, {"offset", 100}});
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page.front()["original_text"], "r101");  // the 101st newest
  EXPECT_EQ(page.back()["original_text"], "r2");
  // An offset of 200 passes over r201 to r2 and leaves just r1; the default limit still applies
  // when an offset is given alone.
  EXPECT_EQ(ok("list_transcriptions", {{"offset", 200}}).size(), 1u);
}

TEST_F(HistoryCommands, CountAndSearchAnswers) {
  // The third row has no duration. It must count as a row yet add nothing to the sum: 1000 + 500
  // gives 1500 over three rows.
  ok("save_transcription", {{"originalText", "Meeting notes"}, {"durationMs", 1000}});
  ok("save_transcription", {{"originalText", "a"}, {"optimizedText", "优化的文本"}, {"durationMs", 500}});
  ok("save_transcription", {{"originalText", "b"}, {"translatedText", "Übersetzung"}});

  Json count = ok("count_transcriptions", {{"sinceTimestamp", 0}});
  EXPECT_EQ(count, Json::array({3, 1500}));
  // A start far later than the rows' creation times leaves none, while 0 and 1 both let all three
  // through.
  EXPECT_EQ(ok("count_transcriptions", {{"sinceTimestamp", 4102444800LL}}), Json::array({0, 0}));
  EXPECT_EQ(ok("count_transcriptions", {{"sinceTimestamp", 1}}), Json::array({3, 1500}));

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // Covers a match in each of the three text columns. "meeting" finds "Meeting notes" despite the
  // capital, and "bersetz" is found inside a word, so the query is a substring and not a prefix.
  // No match gives an empty array, not an error.
  const Case cases[] = {{"meeting", {"Meeting notes"}}, {"优化的", {"a"}}, {"bersetz", {"b"}}, {"nothing", {}}};
  for (const auto& c : cases) {
    Json found = ok("search_transcriptions", {{"query", c.query}, {"sinceTimestamp", 0}});
    EXPECT_EQ(original_texts(found), c.want) << c.query;
    for (const auto& r : found) EXPECT_EQ(keys_of(r), kRecordKeys);
  }
  // An empty query matches every row, but the time bound still applies to it, as the next line
  // shows.
  EXPECT_EQ(ok("search_transcriptions", {{"query", ""}, {"sinceTimestamp", 0}}).size(), 3u);
  EXPECT_EQ(ok("search_transcriptions", {{"query", ""}, {"sinceTimestamp", 4102444800LL}}).size(), 0u);
}

// Durations and latencies are refused below zero and beyond a century; rows stored before that
// (or by another version) with absurd values make the count's sum saturate instead of failing.
TEST_F(HistoryCommands, AbsurdDurationsAreRefusedAndStoredOnesSaturateTheCount) {
  // 100 years of 365.25 days are 36,525 days; times 86,400,000 milliseconds a day that gives
  // 3,155,760,000,000. Both ends of the range are accepted: 0 and this value are saved, -1 and
  // this value plus one are refused.
  const int64_t century = 3'155'760'000'000;
  const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* key;
    int64_t value;
    bool saved;
  } cases[] = {
      {"durationMs", max, false},         {"durationMs", -1, false},       {"durationMs", century + 1, false},
      {"sttLatencyMs", -1, false},        {"aiLatencyMs", century + 1, false}, {"aiLatencyMs", min, false},
      {"durationMs", century, true},      {"sttLatencyMs", 0, true},       {"aiLatencyMs", century, true},
  };
  // Each case sets one of the three fields, and the error must name that field and repeat the
  // refused value.
  for (const auto& c : cases) {
    auto a = call("save_transcription", {{"originalText", "x"}, {c.key, c.value}});
    if (c.saved) {
      EXPECT_TRUE(a.ok()) << c.key << " " << c.value << ": " << a.error();
    } else {
      ASSERT_FALSE(a.ok()) << c.key << " " << c.value;
      EXPECT_EQ(a.error(), fmt::format("保存失败: {} 超出范围 ({}，应在 0 到 3155760000000 毫秒之间)", c.key, c.value));
    }
  }
  // The three accepted cases each left a row, and just one of them carries a duration. The sum is
  // therefore the century alone; latencies do not enter it.
  EXPECT_EQ(ok("count_transcriptions", {{"sinceTimestamp", 0}}), Json::array({3, century}));

  // Rows that got in anyway: the sum saturates in either direction, and the count still answers.
  auto store = [&](int64_t duration) {
    // Calls the database layer directly, because the range check sits in the command above it.
    // This is how the test gets a row the command would refuse.
    auto r = state_->db.save_transcription({.original_text = "old", .duration_ms = duration});
    ASSERT_TRUE(r.ok()) << r.error().message();
  };
  // The century already stored plus the largest 64-bit value no longer fits, so the sum stays at
  // the maximum.
  store(max);
  EXPECT_EQ(ok("count_transcriptions", {{"sinceTimestamp", 0}}), Json::array({4, max}));
  EXPECT_EQ(ok("count_transcriptions", {{"sinceTimestamp", 1}}), Json::array({4, max}));
  // Three are needed to leave the range at the bottom. The exact sum is century - 1 after the
  // first and min + century - 1 after the second, both still representable; the third takes it
  // below the minimum.
  store(min);
  store(min);
  store(min);
  EXPECT_EQ(ok("count_transcriptions", {{"sinceTimestamp", 0}}), Json::array({7, min}));
}

// Today's row has to survive every call. A run that deletes nothing must log nothing, so the
// message list is checked both before and after the one deletion.
TEST_F(HistoryCommands, DeleteBeforeDaysAnswersTheCountAndLogsOnlyDeletions) {
  ok("save_transcription", {{"originalText", "today"}});
  EXPECT_EQ(ok("delete_transcriptions_before_days", {{"days", 30}}), 0);
  EXPECT_TRUE(sink_->messages().empty());
  for (int i = 0; i < 3; ++i) insert_at(fmt::format("old{}", i), "2001-01-01 00:00:00");
  EXPECT_EQ(ok("delete_transcriptions_before_days", {{"days", 30}}), 3);
  EXPECT_EQ(sink_->messages(), std::vector<std::string>{"[自动清理] 已删除 30 天前的 3 条记录"});
  // A negative number of days deletes nothing, although a cut-off worked out from it would lie in
  // the future and cover today's row.
  EXPECT_EQ(ok("delete_transcriptions_before_days", {{"days", -1}}), 0);
  EXPECT_EQ(original_texts(ok("list_transcriptions")), std::vector<std::string>{"today"});
}

TEST_F(HistoryCommands, SettingsAndTokenStats) {
  EXPECT_TRUE(ok("get_setting", {{"key", "hotkey_recording"}}).is_null());
  EXPECT_TRUE(ok("set_setting", {{"key", "hotkey_recording"}, {"value", "Ctrl+Alt+K"}}).is_null());
  // A second write to the same key replaces the value. The test then reads it back both through
  // the command and from the database itself.
  EXPECT_TRUE(ok("set_setting", {{"key", "hotkey_recording"}, {"value", "F9"}}).is_null());
  EXPECT_EQ(ok("get_setting", {{"key", "hotkey_recording"}}), "F9");
  EXPECT_EQ(*state_->db.get_setting("hotkey_recording"), std::optional<std::string>("F9"));
  // Compares the serialised text, so the order of the keys and the form of the numbers count too:
  // the cost must appear as 0.0 and the counters as integers, even with no data.
  EXPECT_EQ(ok("get_token_stats", {{"days", 7}}).dump(),
            R"({"total_input_tokens":0,"total_output_tokens":0,"total_tokens":0,"total_cost":0.0,"count":0})");
}

TEST_F(HistoryCommands, DatabaseFailuresPassSqliteMessageUnchanged) {
  // Dropping the table makes every later statement on it fail in SQLite itself, without touching
  // the connection. The settings live in another table, so writing one still succeeds at the end.
  auto dropped = state_->db.run_locked(
      [](core::db::sqlite::Connection& c) { return c.execute("DROP TABLE transcriptions"); });
  ASSERT_TRUE(dropped.ok());
  for (const char* name : {"list_transcriptions", "clear_transcriptions", "clear_all_transcription_audio_paths"}) {
    auto a = call(name);
    ASSERT_FALSE(a.ok()) << name;
    EXPECT_EQ(a.error(), "no such table: transcriptions") << name;
  }
  auto a = call("save_transcription", {{"originalText", "x"}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "no such table: transcriptions");
  EXPECT_TRUE(ok("set_setting", {{"key", "k"}, {"value", "v"}}).is_null());
}

TEST_F(HistoryCommands, DatabaseFileSizeAndPath) {
  fs::path expected = data_.path() / "sorvanel-cloud" / "transcriptions.db";
  EXPECT_EQ(ok("get_db_path"), expected.string());
  ok("save_transcription", {{"originalText", std::string(10000, 'x')}});
  // Compared with the size on disk at that moment, so no fixed figure depends on SQLite's page
  // size.
  EXPECT_EQ(ok("get_db_size").get<uint64_t>(), fs::file_size(expected));
  // On POSIX systems a file can be unlinked while the connection still has it open. The size then
  // fails, which shows that it is looked up by path; error number 2 is ENOENT.
  fs::remove(expected);
  auto gone = call("get_db_size");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

TEST_F(HistoryCommands, LogFolderAndClearingLogsKeepsTodaysFileWriting) {
  fs::path logs = data_.path() / "com.sorvanel.voiceinput" / "logs";
  EXPECT_EQ(ok("get_log_dir"), logs.string());
  // Asking for the path must not create the folder, and clearing a folder that does not exist
  // succeeds without a log message.
  EXPECT_FALSE(fs::exists(logs));
  EXPECT_TRUE(ok("clear_logs").is_null());
  EXPECT_TRUE(sink_->messages().empty());

  // With the real daily file in place.
  ASSERT_TRUE(logging::init_logging({.announce_folder = false, .console_on_stderr = true}).ok());
  const logging::Logger log{"tests"};
  log.info("before");
  fs::path today = logs / fmt::format("sorvanel.{}.log", logging::local_date_text());
  ASSERT_TRUE(fs::exists(today));
  // Clearing goes by place, not by name: an older log and an unrelated text file directly in the
  // folder both go, while the subfolder and its contents stay.
  write_file(logs / "sorvanel.2020-01-01.log", "old");
  write_file(logs / "notes.txt", "any name");
  fs::create_directories(logs / "keep");
  write_file(logs / "keep" / "inner.log", "inner");

  EXPECT_TRUE(ok("clear_logs").is_null());
  EXPECT_FALSE(fs::exists(logs / "sorvanel.2020-01-01.log"));
  EXPECT_FALSE(fs::exists(logs / "notes.txt"));
  EXPECT_EQ(read_file(logs / "keep" / "inner.log"), "inner");
  // The logger that wrote "before" keeps working after the clearing, and its new line must land in
  // the file found under today's name. The old line is gone, and the notice about the clearing is
  // present because it is written afterwards.
  log.info("after");
  std::string content = read_file(today);
  EXPECT_EQ(content.find("before"), std::string::npos);
  EXPECT_NE(content.find("[数据管理] 日志文件已清除"), std::string::npos) << content;
  EXPECT_NE(content.find("tests: after"), std::string::npos) << content;
}

TEST_F(HistoryCommands, OpenFolderRefusesAnythingButAnExistingFolder) {
  write_file(data_ / "file.txt", "x");
  struct Case {
    std::string path;
    std::string error;
  };
  // Options and URLs are treated as plain path names, which do not exist, so none is passed on to
  // a desktop tool. A missing path and an existing file get different messages, each repeating the
  // path as given.
  const Case cases[] = {
      {"", "文件夹不存在: "},
      {"-h", "文件夹不存在: -h"},
      {"--help", "文件夹不存在: --help"},
      {"https://example.com/", "文件夹不存在: https://example.com/"},
      {"file:///tmp", "文件夹不存在: file:///tmp"},
      {(data_ / "missing").string(), "文件夹不存在: " + (data_ / "missing").string()},
      {(data_ / "file.txt").string(), "不是文件夹: " + (data_ / "file.txt").string()},
  };
  for (const auto& c : cases) {
    auto a = call("open_folder", {{"path", c.path}});
    ASSERT_FALSE(a.ok()) << c.path;
    EXPECT_EQ(a.error(), c.error);
  }
}

// A stand-in desktop whose default application for folders notes what it was given.
TEST_F(HistoryCommands, OpenFolderHandsTheAbsoluteFolderToTheDefaultApplication) {
  TempDir desk;
  fs::create_directories(desk / "sys" / "applications");
  fs::create_directories(desk / "config");
  // XDG_DATA_DIRS is about to point at this directory alone, so the link keeps the system's MIME
  // definitions within reach of whatever resolves the folder's type.
  fs::create_symlink("/usr/share/mime", desk / "sys" / "mime");
  fs::path script = desk / "handler.sh";
  fs::path opened = desk / "opened.txt";
  // Appends each argument on a line of its own, so an extra or split argument would show up in the
  // comparison at the end.
  write_file(script, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\n", opened.string()));
  fs::permissions(script, fs::perms::owner_all);
  write_file(desk / "sys" / "applications" / "sorvanel-test-files.desktop",
             fmt::format("[Desktop Entry]\nType=Application\nName=Files\nExec={} %f\nMimeType=inode/directory;\n",
                         script.string()));
  write_file(desk / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=sorvanel-test-files.desktop\n");
  setenv("XDG_DATA_DIRS", (desk / "sys").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (desk / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (desk / "config").c_str(), 1);

  // A relative name that looks like an option reaches the application as an absolute path.
  fs::create_directories(data_ / "-dash");
  // The working directory belongs to the whole process, so it is restored right after the call,
  // before any assertion can leave the test.
  fs::path cwd = fs::current_path();
  fs::current_path(data_.path());
  auto a = call("open_folder", {{"path", "-dash"}});
  fs::current_path(cwd);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(a->is_null());
  std::string got;
  // The application runs on its own after the command has answered, so the test polls for up to
  // 100 × 50 ms, about five seconds. Waiting for the final newline avoids comparing a half-written
  // line.
  for (int i = 0; i < 100 && (got.empty() || got.back() != '\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = read_file(opened);
  }
  // Compares with the path after symbolic links are resolved, since the temporary directory may
  // itself be reached through one.
  EXPECT_EQ(got, fs::canonical(data_ / "-dash").string() + "\n");
}

// ---------------------------------------------------------------- end to end

struct CliRun {
  // Stays at -1 when the program could not be started or was ended by a signal; otherwise it holds
  // the exit code.
  int status = -1;
  std::string out, err;
};

// Reads until the end of the stream or an error and closes the descriptor, so the caller must not
// use it again. The end is reached once every write end of the pipe is closed.
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

CliRun run_cli(const std::vector<std::string>& args, const fs::path& data_home) {
  std::string exe = SORVANEL_BINARY_DIR "/sorvanel-cli";
  std::vector<std::string> env_store;
  // Copies the environment without any existing XDG_DATA_HOME, so the entry added afterwards is
  // the single one the child sees. The parent's own environment stays untouched.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env_store.emplace_back(*e);
  env_store.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<char*> envp, argv;
  // Pointers are taken once the strings are all in place, because a growing vector moves its
  // elements and would leave earlier pointers dangling. Both arrays need the closing null pointer
  // that posix_spawn expects.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store = {exe};
  arg_store.insert(arg_store.end(), args.begin(), args.end());
  for (auto& s : arg_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // With O_CLOEXEC the child does not inherit the four pipe descriptors themselves. The copies
  // made by dup2 as descriptors 1 and 2 do not carry the flag, so they stay open in the child.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  // The file actions are no longer needed once the spawn has returned. The parent then closes its
  // write ends, without which the two reads below would wait forever for the end of the stream.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  CliRun run;
  // Both streams are read at the same time. Read one after the other, a child filling the error
  // pipe would block, and so would the parent waiting for its standard output to end.
  auto err_text = std::async(std::launch::async, drain, err[0]);
  run.out = drain(out[0]);
  run.err = err_text.get();
  // posix_spawn returns its error directly. After a failure there is no child to wait for, and
  // both reads ended at once because no write end was left open.
  if (rc != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(HistoryCli, SaveListCountSearchAndABrokenFile) {
  if (!fs::exists(SORVANEL_BINARY_DIR "/sorvanel-cli")) GTEST_SKIP() << "sorvanel-cli is not built";
  TempDir home;
  // Every call starts a new process on the same data directory, so what one call saves can reach
  // the next one just through the database file.
  auto cli = [&](const std::string& name, const std::string& json) {
    CliRun r = run_cli({"call", name, json}, home.path());
    EXPECT_EQ(r.status, 0) << name << " " << json << "\n" << r.err;
    return r.status == 0 ? Json::parse(r.out) : Json();
  };
  EXPECT_TRUE(cli("save_transcription", R"({"originalText":"第一段原文"})").is_number_integer());
  cli("save_transcription", R"({"originalText":"two","optimizedText":"Polished second"})");
  cli("save_transcription", R"({"originalText":"three","translatedText":"dritte Übersetzung","durationMs":750})");

  Json list = cli("list_transcriptions", "{}");
  ASSERT_EQ(list.size(), 3u);
  for (const auto& r : list) {
    EXPECT_EQ(keys_of(r), kRecordKeys);
    EXPECT_EQ(r["stt_provider"], "cloud");
  }
  Json count = cli("count_transcriptions", R"({"sinceTimestamp":0})");
  ASSERT_TRUE(count.is_array());
  EXPECT_EQ(count, Json::array({3, 750}));
  EXPECT_EQ(original_texts(cli("search_transcriptions", R"({"query":"原文","sinceTimestamp":0})")),
            std::vector<std::string>{"第一段原文"});
  EXPECT_EQ(original_texts(cli("search_transcriptions", R"({"query":"polished","sinceTimestamp":0})")),
            std::vector<std::string>{"two"});
  EXPECT_EQ(original_texts(cli("search_transcriptions", R"({"query":"Übersetzung","sinceTimestamp":0})")),
            std::vector<std::string>{"three"});

  // Not a database: start-up ends with its label and SQLite's own message.
  TempDir broken;
  // The bad file has to be in place, under the name the program expects, before it starts. Opening
  // the database then fails and the command is not reached.
  fs::create_directories(broken / "sorvanel-cloud");
  write_file(broken / "sorvanel-cloud" / "transcriptions.db", "plain text, not a database\n");
  CliRun r = run_cli({"call", "list_transcriptions", "{}"}, broken.path());
  // The exit code marks a failed start-up, and the message must go to the error stream, ending
  // right after SQLite's text.
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("数据库初始化失败: file is not a database\n"), std::string::npos) << r.err;
}

}  // namespace
