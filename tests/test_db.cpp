// The history and settings store below the commands: schema and migrations, the statements, the
// local-day clean-up, row mapping and the connection lock.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/db/database.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using core::db::Database;
using core::db::NewTranscription;
using core::db::sqlite::Connection;
using testing_support::TempDir;

// Log lines as "target: message".
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Copies the list under the sink's mutex, so a test can go through the result while other
  // threads are still logging.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // The base sink's log() already holds mutex_ when it calls this. Locking it again here would
  // deadlock, since std::mutex is not recursive. The views are built from pointer and length
  // because spdlog's string views need not end in a null byte.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back(fmt::format("{}: {}", std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                 std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Throws instead of asserting because fatal GoogleTest assertions work only in functions returning
// void. An exception that leaves the test body is reported as a failure, with the whole chain of
// causes in its text.
Database open_db(const fs::path& path) {
  auto db = Database::open_at(path);
  if (!db) throw std::runtime_error(db.error().full_description());
  return std::move(db).value();
}

// Test set-up SQL (constants only), through the store's own connection.
void exec(Database& db, const std::string& sql) {
  auto r = db.run_locked([&](Connection& c) { return c.execute(sql); });
  // A fatal assertion returns from this helper only. The test is marked as failed, but its body
  // carries on after the call.
  ASSERT_TRUE(r.ok()) << r.error().message() << "\n" << sql;
}

// A row with a chosen creation time (UTC text as SQLite writes it).
void insert_at(Database& db, const std::string& text, const std::string& created_at,
               std::optional<int64_t> duration = std::nullopt) {
  // The lambda hands failures out as a Status and the assertion follows outside it, because a
  // fatal assertion cannot be used in a function that returns a value. Naming created_at in the
  // INSERT keeps the column's CURRENT_TIMESTAMP default from applying.
  auto r = db.run_locked([&](Connection& c) -> core::db::sqlite::Status {
    auto s = c.prepare("INSERT INTO transcriptions (original_text, duration_ms, created_at) VALUES (?1, ?2, ?3)");
    if (!s) return lib::fail(s.error());
    (void)s->bind(1, std::string_view(text));
    (void)s->bind(2, duration);
    (void)s->bind(3, std::string_view(created_at));
    auto done = s->run();
    if (!done) return lib::fail(done.error());
    return lib::Unit{};
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
}

using Pair = std::pair<int64_t, int64_t>;

// Keeps the order of the rows, so comparing the result with a list also checks the sorting, unless
// the test sorts both sides first.
std::vector<std::string> texts(const std::vector<core::db::TranscriptionRecord>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.original_text);
  return out;
}

// Returns the first column of each row in query order. The check at the end is an EXPECT because
// the function returns a value, so after an error the caller still gets the rows read up to that
// point.
std::vector<std::string> query_texts(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  auto r = db.run_locked([&](Connection& c) -> core::db::sqlite::Status {
    auto s = c.prepare(sql);
    if (!s) return lib::fail(s.error());
    for (;;) {
      auto row = s->step();
      if (!row) return lib::fail(row.error());
      if (!*row) return lib::Unit{};
      // The string is built before the next step(), because SQLite keeps a row's text valid only
      // until the statement moves on.
      out.emplace_back(s->column_text(0));
    }
  });
  EXPECT_TRUE(r.ok()) << r.error().message();
  return out;
}

class DbTest : public ::testing::Test {
 protected:
  // The sink goes in before a test opens its database, so the lines logged while opening are
  // captured too. GoogleTest builds a new fixture object for each test, so neither lines nor files
  // carry over from one test to the next.
  void SetUp() override {
    sink_ = std::make_shared<CaptureSink>();
    logging::install({sink_});
  }
  // Runs after the test body has ended, so a Database held in a local variable there is already
  // destroyed and its last log lines still reached the sink.
  void TearDown() override { logging::install({}); }
  // The middle folder does not exist at first. Opening the store has to create it, while tests
  // that put their own file at this path create the folder themselves.
  fs::path db_path() const { return dir_ / "sorvanel-cloud" / "transcriptions.db"; }

  TempDir dir_;
  std::shared_ptr<CaptureSink> sink_;
};

// The statements of the schema, as the store sends them.
const char* const kSchemaStatements[] = {
    R"(CREATE TABLE IF NOT EXISTS settings (
            key TEXT PRIMARY KEY,
            value TEXT NOT NULL,
            updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
        ))",
    R"(CREATE TABLE IF NOT EXISTS transcriptions (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            original_text TEXT NOT NULL,
            optimized_text TEXT,
            translated_text TEXT,
            audio_path TEXT,
            duration_ms INTEGER,
            model_id TEXT,
            model_revision TEXT,
            stt_provider TEXT DEFAULT 'local',
            stt_latency_ms INTEGER,
            ai_tokens INTEGER,
            ai_input_tokens INTEGER,
            ai_output_tokens INTEGER,
            ai_latency_ms INTEGER,
            created_at DATETIME DEFAULT CURRENT_TIMESTAMP
        ))",
    R"(CREATE TABLE IF NOT EXISTS token_usage (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            model TEXT NOT NULL,
            input_tokens INTEGER NOT NULL,
            output_tokens INTEGER NOT NULL,
            total_cost REAL,
            created_at DATETIME DEFAULT CURRENT_TIMESTAMP
        ))",
    "CREATE INDEX IF NOT EXISTS idx_transcriptions_created_at ON transcriptions(created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_token_usage_created_at ON token_usage(created_at DESC)",
};

// SQLite keeps a CREATE statement's text without its IF NOT EXISTS.
std::string as_stored(std::string sql) {
  auto at = sql.find("IF NOT EXISTS ");
  // 14 is the length of "IF NOT EXISTS " with its trailing space, so "CREATE TABLE IF NOT EXISTS
  // settings (" becomes "CREATE TABLE settings (". The rest, line breaks and indentation included,
  // has to match the store's text exactly.
  if (at != std::string::npos) sql.erase(at, 14);
  return sql;
}

TEST_F(DbTest, NewFileHoldsExactlyTheSchemaAndLogsItsOpening) {
  auto db = open_db(db_path());
  EXPECT_TRUE(fs::is_regular_file(db_path()));
  EXPECT_EQ(db.path(), db_path());

  std::vector<std::string> expected = {as_stored(kSchemaStatements[0]), as_stored(kSchemaStatements[1]),
                                       "CREATE TABLE sqlite_sequence(name,seq)",  // made by AUTOINCREMENT
                                       as_stored(kSchemaStatements[2]), as_stored(kSchemaStatements[3]),
                                       as_stored(kSchemaStatements[4])};
  // Ordering by rowid gives the order of creation. The filter on NULL drops the index SQLite makes
  // by itself for the text primary key of settings, which has no SQL text.
  EXPECT_EQ(query_texts(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"), expected);

  auto lines = sink_->lines();
  // Stops the test before size() - 2 can wrap around on a shorter list. Only the last two lines
  // are compared, so opening may log more before them.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "core::db::schema: 数据库 schema 初始化完成");
  EXPECT_EQ(lines.back(), "core::db: 数据库打开成功: " + lib::quoted(db_path()));
}

TEST_F(DbTest, ReopeningKeepsRowsAndSchema) {
  {
    // The inner block destroys the first Database before the second one opens, so the checks below
    // see what reached the file and not what one connection remembers.
    auto db = open_db(db_path());
    ASSERT_TRUE(db.save_transcription({.original_text = "kept"}).ok());
    ASSERT_TRUE(db.set_setting("hotkey_recording", "F8").ok());
  }
  auto db = open_db(db_path());
  auto rows = db.list_transcriptions(200, 0);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(texts(*rows), std::vector<std::string>{"kept"});
  EXPECT_EQ(*db.get_setting("hotkey_recording"), std::optional<std::string>("F8"));
  // The schema has 15 columns in this table. Running the schema and migration steps again on a
  // current file must neither add a column nor fail.
  EXPECT_EQ(query_texts(db, "SELECT name FROM pragma_table_info('transcriptions')").size(), 15u);
}

TEST_F(DbTest, OldestSchemaGainsTheNewColumnsAndKeepsItsRows) {
  // sqlite3_open creates a missing file but not a missing folder.
  fs::create_directories(db_path().parent_path());
  {
    // The old file is made with the plain SQLite API, because opening it through the store would
    // already give it the current schema. The handle is closed before the store opens the same
    // file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &raw), SQLITE_OK);
    std::string sql = testing_support::read_file(fs::path(SORVANEL_SOURCE_DIR) / "tests/fixtures/db/oldest_schema.sql");
    // SQLite runs an empty script without an error, so an empty fixture would otherwise show up
    // only later, as puzzling differences in columns and rows.
    ASSERT_FALSE(sql.empty());
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_close(raw);
  }
  auto db = open_db(db_path());

  // The five missing columns are appended in migration order; model_revision stays missing.
  std::vector<std::string> columns = {"id",          "original_text",   "optimized_text",   "audio_path",
                                      "duration_ms", "model_id",        "stt_provider",     "stt_latency_ms",
                                      "created_at",  "ai_tokens",       "ai_input_tokens",  "ai_output_tokens",
                                      "ai_latency_ms", "translated_text"};
  // The order counts here: ALTER TABLE appends columns at the end, so created_at sits before the
  // added ones, unlike in a new file. Code that reads rows by the position in the table would mix
  // up the two layouts.
  EXPECT_EQ(query_texts(db, "SELECT name FROM pragma_table_info('transcriptions')"), columns);
  EXPECT_EQ(query_texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'token_usage'").size(), 1u);

  auto rows = db.list_transcriptions(200, 0);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  const auto& second = (*rows)[0];  // newest first
  EXPECT_EQ(second.original_text, "second record");
  EXPECT_EQ(second.optimized_text, std::optional<std::string>("Second record."));
  EXPECT_EQ(second.duration_ms, std::optional<int64_t>(2750));
  EXPECT_EQ(second.created_at, "2024-05-01 08:05:00");
  EXPECT_FALSE(second.translated_text.has_value());
  EXPECT_FALSE(second.ai_tokens.has_value());
  EXPECT_FALSE(second.ai_latency_ms.has_value());
  EXPECT_EQ((*rows)[1].model_id, std::optional<std::string>("local-asr-v1"));
  EXPECT_EQ(*db.get_setting("hotkey_recording"), std::optional<std::string>("F9"));

  // The migrated file takes new rows with every column.
  auto id = db.save_transcription({.original_text = "new", .translated_text = "neu", .ai_latency_ms = 9});
  ASSERT_TRUE(id.ok());
  // The two rows of the fixture hold ids 1 and 2, so the migrated table goes on with 3.
  EXPECT_EQ(*id, 3);
  // Only the translated text contains "neu"; the original is "new". A hit therefore shows that the
  // added column is both written and searched.
  auto found = db.search_transcriptions("neu", 0);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].ai_latency_ms, std::optional<int64_t>(9));
}

TEST_F(DbTest, OpenFailuresCarryTheirCause) {
  // Not a database: SQLite's own message, with no label of ours.
  fs::create_directories(db_path().parent_path());
  // The file is longer than a database header but does not start with SQLite's signature, so it is
  // rejected as a foreign file and not taken for an empty one, which SQLite would accept as a new
  // database.
  testing_support::write_file(db_path(), std::string(4096, 'x'));
  auto notdb = Database::open_at(db_path());
  ASSERT_FALSE(notdb.ok());
  EXPECT_EQ(notdb.error().message(), "file is not a database");
  EXPECT_EQ(notdb.error().full_description(), "file is not a database");
  EXPECT_EQ(testing_support::read_file(db_path()), std::string(4096, 'x'));  // left as it was

  // The folder cannot be made: a file stands where it should go.
  testing_support::write_file(dir_ / "blocker", "");
  auto nofolder = Database::open_at(dir_ / "blocker" / "sorvanel-cloud" / "transcriptions.db");
  ASSERT_FALSE(nofolder.ok());
  EXPECT_EQ(nofolder.error().message(), "无法创建数据库目录: " + lib::quoted(dir_ / "blocker" / "sorvanel-cloud"));
  ASSERT_NE(nofolder.error().cause(), nullptr);
  // Error 20 is ENOTDIR on Linux: a component of the path exists but is a regular file. The outer
  // message names the folder and the cause keeps the system's reason.
  EXPECT_NE(nofolder.error().cause()->message().find("(os error 20)"), std::string::npos);

  // A folder where the file should be.
  fs::create_directories(dir_ / "d" / "transcriptions.db");
  // The parent folder exists this time, so creating it succeeds and the failure comes from
  // SQLite's open call. Here the store adds its own message with the path and keeps SQLite's text
  // as the cause.
  auto cannot = Database::open_at(dir_ / "d" / "transcriptions.db");
  ASSERT_FALSE(cannot.ok());
  EXPECT_EQ(cannot.error().message(), "无法打开数据库: " + lib::quoted(dir_ / "d" / "transcriptions.db"));
  ASSERT_NE(cannot.error().cause(), nullptr);
  EXPECT_EQ(cannot.error().cause()->message(), "unable to open database file");
}

TEST_F(DbTest, DatabasePathFollowsTheRoamingDataFolder) {
  // Has to come before both calls below, which derive their path from this variable. The last
  // argument replaces a value that is already set.
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  auto p = core::db::database_path();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, dir_.path() / "sorvanel-cloud" / "transcriptions.db");
  EXPECT_FALSE(fs::exists(dir_.path() / "sorvanel-cloud"));  // creates nothing
  auto db = Database::open();
  ASSERT_TRUE(db.ok());
  EXPECT_TRUE(fs::exists(*p));
}

TEST_F(DbTest, Settings) {
  auto db = open_db(db_path());
  // A missing key is a successful read that holds no value, which callers can tell apart from an
  // error.
  EXPECT_EQ(*db.get_setting("never"), std::nullopt);
  ASSERT_TRUE(db.set_setting("bubble_position", "{\"x\":1}").ok());
  // The second write replaces the first value under the same key. Its quotes and SQL must come
  // back unchanged, which works only if the value is bound as a parameter and not pasted into the
  // statement. The key query below then shows one row and a table that still exists.
  ASSERT_TRUE(db.set_setting("bubble_position", "it's \"quoted\"; DROP TABLE settings; --").ok());
  EXPECT_EQ(*db.get_setting("bubble_position"), std::optional<std::string>("it's \"quoted\"; DROP TABLE settings; --"));
  EXPECT_EQ(query_texts(db, "SELECT key FROM settings"), std::vector<std::string>{"bubble_position"});
  EXPECT_EQ(*db.get_setting(""), std::nullopt);
}

TEST_F(DbTest, InsertStoresCallerValuesAndNullsAndIdsGrowPastAClear) {
  auto db = open_db(db_path());
  // The values follow the field order, so the sixth, left empty, is model_id, and 56 and 78 are
  // the speech and AI latencies. Reordering the struct's fields would silently change what this
  // row tests.
  NewTranscription full{"原文", "优化", "translated", "/r/a.wav", 1234, std::nullopt, "cloud", 56, 78};
  auto a = db.save_transcription(full);
  // An empty text is a valid original_text: NOT NULL refuses NULL, not a string of length zero.
  auto b = db.save_transcription({.original_text = "", .stt_provider = "cloud"});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*b, *a + 1);

  auto rows = db.list_transcriptions(200, 0);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  // Looks the row up by id because both rows are usually saved within the same second, and their
  // creation times then do not tell which comes first.
  const auto& r = *std::find_if(rows->begin(), rows->end(), [&](auto& x) { return x.id == *a; });
  EXPECT_EQ(r.original_text, "原文");
  EXPECT_EQ(r.optimized_text, std::optional<std::string>("优化"));
  EXPECT_EQ(r.translated_text, std::optional<std::string>("translated"));
  EXPECT_EQ(r.audio_path, std::optional<std::string>("/r/a.wav"));
  EXPECT_EQ(r.duration_ms, std::optional<int64_t>(1234));
  EXPECT_EQ(r.model_id, std::nullopt);
  EXPECT_EQ(r.stt_provider, std::optional<std::string>("cloud"));
  EXPECT_EQ(r.stt_latency_ms, std::optional<int64_t>(56));
  EXPECT_EQ(r.ai_latency_ms, std::optional<int64_t>(78));
  EXPECT_EQ(r.ai_tokens, std::nullopt);
  // 19 is the length of "YYYY-MM-DD HH:MM:SS". The next check shows that the stored text is passed
  // on without conversion.
  EXPECT_EQ(r.created_at.size(), 19u);
  EXPECT_EQ(r.created_at, query_texts(db, fmt::format("SELECT created_at FROM transcriptions WHERE id = {}", *a))[0]);

  // SQLite keeps the highest id used in sqlite_sequence, and deleting rows leaves it alone. In
  // this new file the ids are 1 and 2 before the clear and 3 after it; dropping and recreating the
  // table would start again at 1.
  ASSERT_TRUE(db.clear_transcriptions().ok());
  EXPECT_TRUE(db.list_transcriptions(200, 0)->empty());
  auto c = db.save_transcription({.original_text = "after"});
  EXPECT_EQ(*c, *b + 1);  // AUTOINCREMENT never reuses ids
}

TEST_F(DbTest, ListPagesNewestFirst) {
  auto db = open_db(db_path());
  EXPECT_TRUE(db.list_transcriptions(200, 0)->empty());
  // Each row gets its own day, which makes the order unambiguous. The single digit after the 0
  // limits this date pattern to nine rows.
  for (int i = 1; i <= 5; ++i) insert_at(db, fmt::format("r{}", i), fmt::format("2025-01-0{} 10:00:00", i));

  struct Case {
    int32_t limit, offset;
    std::vector<std::string> want;
  };
  // The offset counts from the newest row: limit 2 with offset 4 skips r5 to r2 and leaves only
  // r1, and an offset past the end gives an empty page, not an error.
  const Case cases[] = {
      {200, 0, {"r5", "r4", "r3", "r2", "r1"}},
      {2, 0, {"r5", "r4"}},
      {2, 2, {"r3", "r2"}},
      {2, 4, {"r1"}},
      {2, 9, {}},
      {-1, 0, {"r5", "r4", "r3", "r2", "r1"}},  // a negative limit is no limit
      {2, -3, {"r5", "r4"}},                     // a negative offset counts as 0
  };
  for (const auto& c : cases) {
    auto rows = db.list_transcriptions(c.limit, c.offset);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(texts(*rows), c.want) << c.limit << "/" << c.offset;
  }
}

TEST_F(DbTest, SearchMatchesThreeTextsWithLikeRulesAndTimeFilter) {
  auto db = open_db(db_path());
  ASSERT_TRUE(db.save_transcription({.original_text = "Hello World"}).ok());
  ASSERT_TRUE(db.save_transcription({.original_text = "x", .optimized_text = "优化后的句子"}).ok());
  ASSERT_TRUE(db.save_transcription({.original_text = "y", .translated_text = "Bonjour 100% sûr"}).ok());
  ASSERT_TRUE(db.save_transcription({.original_text = ""}).ok());

  struct Case {
    const char* query;
    std::vector<std::string> want;  // original texts, in any order
  };
  // The query may match anywhere in a text. "_" needs one character, so the row with an empty text
  // drops out, while "%" and the empty query keep it. "100_" finds y because the wildcard stands
  // for the percent sign after 100.
  const Case cases[] = {
      {"hello", {"Hello World"}},           // ASCII letters without regard to case
      {"优化后", {"x"}},                    // found in the optimised text
      {"bonjour", {"y"}},                   // found in the translated text
      {"SÛR", {}},                          // only ASCII letters fold
      {"%", {"Hello World", "x", "y", ""}}, // wildcards as they come
      {"_", {"Hello World", "x", "y"}},     // at least one character somewhere
      {"100_", {"y"}},
      {"", {"Hello World", "x", "y", ""}},
      {"'; DROP TABLE transcriptions; --", {}},
  };
  for (const auto& c : cases) {
    auto rows = db.search_transcriptions(c.query, 0);
    ASSERT_TRUE(rows.ok()) << c.query;
    auto got = texts(*rows);
    // Both sides are sorted because the rows were saved almost at once, so their order by creation
    // time is not fixed.
    std::sort(got.begin(), got.end());
    auto want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.query;
  }

  // Time filter: since is UTC seconds, compared at whole-second precision.
  exec(db, "DELETE FROM transcriptions");
  insert_at(db, "old", "2025-03-01 12:00:00");
  insert_at(db, "new", "2025-03-02 12:00:00");
  const int64_t new_at = 1740916800;  // 2025-03-02 12:00:00 UTC
  struct Since {
    int64_t since;
    std::vector<std::string> want;
  };
  // Zero and negative values switch the filter off. The bound is inclusive: new_at still finds the
  // row created in that very second, and one second more finds nothing.
  const Since since_cases[] = {{0, {"new", "old"}}, {-5, {"new", "old"}}, {1, {"new", "old"}},
                               {new_at, {"new"}},   {new_at + 1, {}}};
  for (const auto& c : since_cases) {
    auto rows = db.search_transcriptions("", c.since);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(texts(*rows), c.want) << c.since;
  }
}

TEST_F(DbTest, CountSumsDurationsWithTimeFilter) {
  auto db = open_db(db_path());
  // The pair is the number of rows and the sum of their durations. SQL's SUM over no rows is NULL,
  // which has to arrive here as 0.
  EXPECT_EQ(*db.count_transcriptions(0), Pair(0, 0));
  insert_at(db, "a", "2025-03-01 12:00:00", 1000);
  insert_at(db, "b", "2025-03-02 12:00:00", std::nullopt);
  insert_at(db, "c", "2025-03-03 12:00:00", 250);
  EXPECT_EQ(*db.count_transcriptions(0), Pair(3, 1250));
  EXPECT_EQ(*db.count_transcriptions(-1), Pair(3, 1250));
  // This is the creation second of b, so b and c count. b has no duration and adds only to the
  // number of rows, which gives 2 and 250. One second later only c is left.
  EXPECT_EQ(*db.count_transcriptions(1740916800), Pair(2, 250));
  EXPECT_EQ(*db.count_transcriptions(1740916801), Pair(1, 250));
  EXPECT_EQ(*db.count_transcriptions(4102444800), Pair(0, 0));
}

TEST_F(DbTest, DeletesAudioPathsAndOptimisedText) {
  auto db = open_db(db_path());
  auto a = *db.save_transcription({.original_text = "a", .audio_path = "/r/one.wav"});
  auto b = *db.save_transcription({.original_text = "b", .audio_path = "/r/one.wav"});
  auto c = *db.save_transcription({.original_text = "c", .optimized_text = "C", .audio_path = "/r/TWO.wav"});

  EXPECT_EQ(*db.clear_audio_path("/r/two.wav"), 0);  // byte-exact comparison
  // Two rows share this recording and both lose their path. The result is the number of rows
  // changed, so the next call finds only c, and the one after it finds nothing left to clear.
  EXPECT_EQ(*db.clear_audio_path("/r/one.wav"), 2);
  EXPECT_EQ(*db.clear_all_audio_paths(), 1);
  EXPECT_EQ(*db.clear_all_audio_paths(), 0);

  // An empty optional removes the stored text; it does not mean "leave as it is". Updating or
  // deleting an id that does not exist, as with 999 below, succeeds without touching a row.
  ASSERT_TRUE(db.update_optimized_text(c, std::nullopt).ok());
  ASSERT_TRUE(db.update_optimized_text(a, "A!").ok());
  ASSERT_TRUE(db.update_optimized_text(999, "nobody").ok());
  ASSERT_TRUE(db.delete_transcription(b).ok());
  ASSERT_TRUE(db.delete_transcription(999).ok());
  auto rows = *db.list_transcriptions(200, 0);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.audio_path, std::nullopt);
    // b is deleted, so the two rows are a with its new text and c, whose "C" was removed.
    EXPECT_EQ(r.optimized_text, r.id == a ? std::optional<std::string>("A!") : std::nullopt);
  }
}

// Sets the zone for this process (SQLite's 'localtime' reads it) and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The value is copied at once, because the setenv call below may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect conversions
    // that follow.
    tzset();
  }
  ~ZoneGuard() {
    // A variable that was not set before is removed again. Setting it to an empty string would
    // select UTC instead of the system's zone.
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// SQLite's 'now' comes from its file-system layer: a copy of the default one with a settable
// clock makes the store's "today" any instant we like.
class FakeClock {
 public:
  // Only the clock functions and the name differ from the default layer; files are still handled
  // by the original functions. A connection picks its layer when it opens, so this object must be
  // created before the database and outlive it.
  explicit FakeClock(const char* utc) {
    original_ = sqlite3_vfs_find(nullptr);
    vfs_ = *original_;
    vfs_.zName = "fake-clock";
    // SQLite takes plain function pointers, which only a lambda without captures can become. That
    // is why the time is a static member and not part of the object.
    vfs_.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
      *out = now_ms_;
      return SQLITE_OK;
    };
    // The older form of the same clock, in days as a floating-point number; a day has 86400000
    // milliseconds.
    vfs_.xCurrentTime = [](sqlite3_vfs*, double* out) {
      *out = static_cast<double>(now_ms_) / 86400000.0;
      return SQLITE_OK;
    };
    set(utc);
    // The 1 makes this layer the default, so the store gets it without naming it. SQLite links the
    // structure into its own list by address, so the object has to stay where it is.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FakeClock() {
    // The original becomes the default again before the copy leaves the list, so SQLite keeps a
    // default layer throughout.
    sqlite3_vfs_register(original_, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  // "YYYY-MM-DD HH:MM:SS" UTC, kept as a Julian day number in milliseconds.
  void set(const char* utc) {
    std::tm tm{};
    strptime(utc, "%Y-%m-%d %H:%M:%S", &tm);
    // timegm reads the fields as UTC whatever TZ says, which matters because the test changes the
    // zone. The added constant is the Unix epoch as a Julian day, 2440587.5 days in milliseconds.
    now_ms_ = static_cast<sqlite3_int64>(timegm(&tm)) * 1000 + 210866760000000LL;
  }

 private:
  static inline sqlite3_int64 now_ms_ = 0;
  sqlite3_vfs* original_;
  sqlite3_vfs vfs_;
};

TEST_F(DbTest, DeleteByAgeCutsAtLocalMidnight) {
  ZoneGuard zone("Asia/Shanghai");  // eight hours ahead of UTC, no daylight saving
  FakeClock clock("2025-03-01 16:30:00");
  // Declared after the zone and the clock, so it is destroyed before them and never uses a layer
  // that has been removed.
  auto db = open_db(db_path());
  // Local time is UTC plus eight hours, so 16:00:00 UTC is midnight of the next local day. The
  // rows come in pairs around the two cut-offs, one exactly on it and one a second before, and are
  // listed newest first as left() returns them.
  auto fill = [&] {
    exec(db, "DELETE FROM transcriptions");
    insert_at(db, "2 Mar 01:00 local", "2025-03-01 17:00:00");
    insert_at(db, "2 Mar 00:00:00 local", "2025-03-01 16:00:00");
    insert_at(db, "1 Mar 23:59:59 local", "2025-03-01 15:59:59");
    insert_at(db, "1 Mar 23:00 local", "2025-03-01 15:00:00");
    insert_at(db, "31 Jan 00:00:00 local", "2025-01-30 16:00:00");
    insert_at(db, "30 Jan 23:59:59 local", "2025-01-30 15:59:59");
  };
  auto left = [&] { return texts(*db.list_transcriptions(-1, 0)); };
  const std::vector<std::string> since_today = {"2 Mar 01:00 local", "2 Mar 00:00:00 local"};
  const std::vector<std::string> since_30_days = {"2 Mar 01:00 local",     "2 Mar 00:00:00 local",
                                                  "1 Mar 23:59:59 local",  "1 Mar 23:00 local",
                                                  "31 Jan 00:00:00 local"};

  // Both sides of the local midnight: 00:30 on 2 March local is still 1 March in UTC, 23:30 is
  // the same date in both. Either way "today" began at 2025-03-01 16:00:00 UTC.
  for (const char* now : {"2025-03-01 16:30:00", "2025-03-02 15:30:00"}) {
    SCOPED_TRACE(now);
    // The clock can move while the database is open because the callbacks read the time anew on
    // each call.
    clock.set(now);
    fill();
    // Neither a negative age nor the largest 32-bit one deletes anything; the large value must not
    // wrap round into a cut-off that catches rows.
    EXPECT_EQ(*db.delete_before_days(-1), 0);
    EXPECT_EQ(*db.delete_before_days(2147483647), 0);
    // Thirty days before 2 March 2025 is 31 January, so the cut-off is 2025-01-30 16:00:00 UTC.
    // The row on it stays and the one a second earlier goes.
    EXPECT_EQ(*db.delete_before_days(30), 1);
    EXPECT_EQ(left(), since_30_days);
    // Zero days keeps only today. The two rows of 1 March and the one of 31 January go, three in
    // all.
    EXPECT_EQ(*db.delete_before_days(0), 3);
    EXPECT_EQ(left(), since_today);
  }
  // A minute before that midnight the late rows of 1 March belong to "today" and stay.
  clock.set("2025-03-01 15:59:00");
  fill();
  // It is still 1 March locally, so today began at 2025-02-28 16:00:00 UTC and only the two
  // January rows are older. Rows dated after the current time stay as well.
  EXPECT_EQ(*db.delete_before_days(0), 2);
  EXPECT_EQ(left(), (std::vector<std::string>{"2 Mar 01:00 local", "2 Mar 00:00:00 local", "1 Mar 23:59:59 local",
                                              "1 Mar 23:00 local"}));
}

TEST_F(DbTest, TokenStatsCoverRowsByDay) {
  auto db = open_db(db_path());
  auto empty = *db.token_stats(0);
  // Comparing the text fixes the order of the keys too, and that an empty table gives a cost of
  // 0.0 and not null or a bare 0.
  EXPECT_EQ(core::db::to_json(empty).dump(),
            R"({"total_input_tokens":0,"total_output_tokens":0,"total_tokens":0,"total_cost":0.0,"count":0})");
  exec(db,
       "INSERT INTO token_usage (model, input_tokens, output_tokens, total_cost, created_at) VALUES "
       "('m', 10, 5, 0.25, datetime('now', '-1 days')), ('m', 100, 50, NULL, datetime('now', '-10 days')), "
       "('m', 1, 2, 1.5, datetime('now'))");
  struct Case {
    int32_t days;
    int64_t in, out, count;
    double cost;
  };
  // Seven days take in the rows of today and yesterday: 10 + 1 input and 5 + 2 output tokens. The
  // cost stays 1.75 in each case because the row from ten days ago has none. Zero and negative
  // days cover the whole table.
  const Case cases[] = {{0, 111, 57, 3, 1.75}, {-3, 111, 57, 3, 1.75}, {7, 11, 7, 2, 1.75}, {30, 111, 57, 3, 1.75}};
  for (const auto& c : cases) {
    auto s = db.token_stats(c.days);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->total_input_tokens, c.in) << c.days;
    EXPECT_EQ(s->total_output_tokens, c.out) << c.days;
    EXPECT_EQ(s->total_tokens, c.in + c.out) << c.days;
    EXPECT_DOUBLE_EQ(s->total_cost, c.cost) << c.days;
    EXPECT_EQ(s->count, c.count) << c.days;
  }
}

TEST_F(DbTest, RowsOfTheWrongKindFailTheWholeRead) {
  auto db = open_db(db_path());
  ASSERT_TRUE(db.save_transcription({.original_text = "fine"}).ok());
  // SQLite stores all three despite the column types: 1.5 cannot become an integer without loss
  // and stays REAL, the cast does not check that the bytes are valid UTF-8, and a blob in a text
  // column stays a blob. The row mapping has to notice them.
  const char* bad_rows[] = {
      "INSERT INTO transcriptions (original_text, duration_ms) VALUES ('real', 1.5)",
      "INSERT INTO transcriptions (original_text) VALUES (CAST(x'C328' AS TEXT))",
      "INSERT INTO transcriptions (original_text, stt_provider) VALUES ('blob', x'00')",
  };
  for (const char* sql : bad_rows) {
    exec(db, sql);
    auto list = db.list_transcriptions(200, 0);
    EXPECT_FALSE(list.ok()) << sql;
    auto search = db.search_transcriptions("", 0);
    EXPECT_FALSE(search.ok()) << sql;
    // Removes the bad row before the next one goes in, so each kind is tested by itself next to
    // the good row.
    exec(db, "DELETE FROM transcriptions WHERE original_text <> 'fine'");
    EXPECT_EQ(db.list_transcriptions(200, 0)->size(), 1u);  // the connection is fine afterwards
  }
  exec(db, "INSERT INTO transcriptions (original_text, duration_ms) VALUES ('real', 1.5)");
  // The column number counts from zero: in the schema's order id is 0 and duration_ms is 5.
  EXPECT_EQ(db.list_transcriptions(200, 0).error().message(),
            "第 5 列 (duration_ms) 的值无法读取: 应为 INTEGER, 实为 REAL");
}

TEST_F(DbTest, AStatementRunsAgainWithNewParametersAfterAReset) {
  auto db = open_db(db_path());
  auto r = db.run_locked([](Connection& c) -> core::db::sqlite::Status {
    auto s = c.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2)");
    if (!s) return lib::fail(s.error());
    for (const char* key : {"a", "b"}) {
      // Does nothing useful in the first round, but in the second the statement has already run,
      // and SQLite refuses new parameters until it is reset.
      s->reset();
      if (auto b = s->bind(1, std::string_view(key)); !b) return b;
      if (auto b = s->bind(2, std::string_view(key)); !b) return b;
      if (auto done = s->run(); !done) return lib::fail(done.error());
    }
    // Binding a finished statement without a reset is refused, not silently ignored.
    auto late = s->bind(1, std::string_view("c"));
    EXPECT_FALSE(late.ok());
    return lib::Unit{};
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(query_texts(db, "SELECT key FROM settings ORDER BY key"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DbTest, FailedStatementPassesSqliteMessageAndLeavesConnectionUsable) {
  auto db = open_db(db_path());
  // The table disappears after the store has opened, so the creation of the schema cannot bring it
  // back before the read.
  exec(db, "DROP TABLE transcriptions");
  auto r = db.list_transcriptions(200, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no such table: transcriptions");
  EXPECT_EQ(r.error().cause(), nullptr);
  EXPECT_TRUE(db.set_setting("k", "v").ok());
}

TEST_F(DbTest, AStatementThatThrowsPoisonsTheLockForGood) {
  auto db = open_db(db_path());
  ASSERT_TRUE(db.set_setting("k", "v").ok());
  // The return type is spelled out because the body only throws, and the compiler would otherwise
  // deduce void. The exception reaches the caller unchanged; the poisoned lock shows in the calls
  // that follow, reads and writes alike.
  EXPECT_THROW((void)db.run_locked([](Connection&) -> core::db::sqlite::Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::string lock_error = "数据库锁错误: poisoned lock: another task failed inside";
  EXPECT_EQ(db.get_setting("k").error().message(), lock_error);
  EXPECT_EQ(db.set_setting("k", "w").error().message(), lock_error);
  EXPECT_EQ(db.list_transcriptions(1, 0).error().message(), lock_error);
  EXPECT_EQ(db.token_stats(0).error().message(), lock_error);

  // The mark has to travel with the store: a move that made a new, unmarked lock would let calls
  // through again.
  Database moved = std::move(db);  // AppState holds it by value
  EXPECT_EQ(moved.get_setting("k").error().message(), lock_error);
}

}  // namespace
