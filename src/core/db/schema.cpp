/*
 * Holds the SQL of the history and settings database and turns its rows into records and JSON.
 * db_init_schema must have run on a connection before the other db_ functions, since it creates
 * the tables they use. Writes go through run_statement, which prepares, binds and runs; reads step
 * the statement themselves and convert each column with the strict opt_ and req_ readers, where
 * take keeps the first error. Nothing here locks, so the caller must see that one thread at a time
 * uses the connection.
 */
#include "core/db/schema.h"

#include <fmt/format.h>

#include "lib/logging.h"
#include "lib/text.h"

namespace core::db {

namespace {
// A missing value becomes an explicit null, so its key still appears in the object.
nlohmann::ordered_json opt(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json opt(const std::optional<int64_t>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

// ordered_json keeps the order of insertion, so the order of these lines is the order of the keys
// in the output.
nlohmann::ordered_json to_json(const TranscriptionRecord& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = r.id;
  j["original_text"] = r.original_text;
  j["optimized_text"] = opt(r.optimized_text);
  j["translated_text"] = opt(r.translated_text);
  j["audio_path"] = opt(r.audio_path);
  j["duration_ms"] = opt(r.duration_ms);
  j["model_id"] = opt(r.model_id);
  j["stt_provider"] = opt(r.stt_provider);
  j["stt_latency_ms"] = opt(r.stt_latency_ms);
  j["ai_tokens"] = opt(r.ai_tokens);
  j["ai_input_tokens"] = opt(r.ai_input_tokens);
  j["ai_output_tokens"] = opt(r.ai_output_tokens);
  j["ai_latency_ms"] = opt(r.ai_latency_ms);
  j["created_at"] = r.created_at;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<TranscriptionRecord>& records) {
  // Starts as an array because a default-made value is null: without rows the answer must be []
  // and not null.
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& r : records) a.push_back(to_json(r));
  return a;
}

nlohmann::ordered_json to_json(const TokenStats& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["total_input_tokens"] = s.total_input_tokens;
  j["total_output_tokens"] = s.total_output_tokens;
  j["total_tokens"] = s.total_tokens;
  j["total_cost"] = s.total_cost;  // a double, so zero is written 0.0
  j["count"] = s.count;
  return j;
}

namespace schema {
namespace {
const logging::Logger kLog{"core::db::schema"};

// ---------------------------------------------------------------- statements

constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (\n            key TEXT PRIMARY KEY,\n            value TEXT NOT NULL,\n"
    "            updated_at DATETIME DEFAULT CURRENT_TIMESTAMP\n        )";
// IF NOT EXISTS leaves an existing table as it is, so a column added only here never reaches older
// files; it needs an entry in kMigrations too.
constexpr const char* kCreateTranscriptions =
    "CREATE TABLE IF NOT EXISTS transcriptions (\n            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            original_text TEXT NOT NULL,\n            optimized_text TEXT,\n            translated_text TEXT,\n"
    "            audio_path TEXT,\n            duration_ms INTEGER,\n            model_id TEXT,\n"
    "            model_revision TEXT,\n            stt_provider TEXT DEFAULT 'local',\n"
    "            stt_latency_ms INTEGER,\n            ai_tokens INTEGER,\n            ai_input_tokens INTEGER,\n"
    "            ai_output_tokens INTEGER,\n            ai_latency_ms INTEGER,\n"
    "            created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n        )";
// Columns that files of earlier schemas lack; each fails harmlessly where the column exists.
constexpr const char* kMigrations[] = {
    "ALTER TABLE transcriptions ADD COLUMN ai_tokens INTEGER",
    "ALTER TABLE transcriptions ADD COLUMN ai_input_tokens INTEGER",
    "ALTER TABLE transcriptions ADD COLUMN ai_output_tokens INTEGER",
    "ALTER TABLE transcriptions ADD COLUMN ai_latency_ms INTEGER",
    "ALTER TABLE transcriptions ADD COLUMN translated_text TEXT",
};
constexpr const char* kCreateTokenUsage =
    "CREATE TABLE IF NOT EXISTS token_usage (\n            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            model TEXT NOT NULL,\n            input_tokens INTEGER NOT NULL,\n"
    "            output_tokens INTEGER NOT NULL,\n            total_cost REAL,\n"
    "            created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n        )";
// Serves both the newest-first ORDER BY and the lower bounds on created_at.
constexpr const char* kCreateTranscriptionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_transcriptions_created_at ON transcriptions(created_at DESC)";
constexpr const char* kCreateTokenUsageIndex =
    "CREATE INDEX IF NOT EXISTS idx_token_usage_created_at ON token_usage(created_at DESC)";

constexpr const char* kGetSetting = "SELECT value FROM settings WHERE key = ?1";
// The conflict branch updates the row in place, so a key never has two rows. ?2 appears twice but
// is bound once.
constexpr const char* kSetSetting =
    "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = ?2, updated_at = CURRENT_TIMESTAMP";

// SUM over no rows is NULL, and COALESCE turns that into 0, so an empty table still gives a full
// row of numbers.
constexpr const char* kTokenStatsAll =
    "SELECT \n                COALESCE(SUM(input_tokens), 0) as total_input,\n"
    "                COALESCE(SUM(output_tokens), 0) as total_output,\n"
    "                COALESCE(SUM(input_tokens + output_tokens), 0) as total,\n"
    "                COALESCE(SUM(total_cost), 0) as cost,\n                COUNT(*) as count\n"
    "             FROM token_usage";
// The braces take the number of days: 7 gives '-7 days', a window of 7 times 24 hours back from
// now in UTC, not from a local midnight. created_at is text of the form CURRENT_TIMESTAMP writes,
// which compares in time order.
constexpr const char* kTokenStatsSince =
    "SELECT \n                    COALESCE(SUM(input_tokens), 0) as total_input,\n"
    "                    COALESCE(SUM(output_tokens), 0) as total_output,\n"
    "                    COALESCE(SUM(input_tokens + output_tokens), 0) as total,\n"
    "                    COALESCE(SUM(total_cost), 0) as cost,\n                    COUNT(*) as count\n"
    "                 FROM token_usage\n                 WHERE created_at >= datetime('now', '-{} days')";

// created_at is left out, so the table's default stamps the row with the current UTC time. The
// three token columns are left out too and start as NULL.
constexpr const char* kInsert =
    "INSERT INTO transcriptions (original_text, optimized_text, translated_text, audio_path, duration_ms, model_id, "
    "stt_provider, stt_latency_ms, ai_latency_ms)\n             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// read_transcription_row reads these columns by position, 0 for id to 13 for created_at. A change
// in their order or number must be made there and in both search statements as well.
constexpr const char* kList =
    "SELECT id, original_text, optimized_text, translated_text, audio_path, duration_ms, model_id, stt_provider, "
    "stt_latency_ms, ai_tokens, ai_input_tokens, ai_output_tokens, ai_latency_ms, created_at\n"
    "             FROM transcriptions\n             ORDER BY created_at DESC\n             LIMIT ?1 OFFSET ?2";
// A NULL column makes its own LIKE NULL, which does not spoil the OR: the row is still found when
// another column matches.
constexpr const char* kSearchAll =
    "SELECT id, original_text, optimized_text, translated_text, audio_path, duration_ms, model_id, stt_provider, "
    "stt_latency_ms, ai_tokens, ai_input_tokens, ai_output_tokens, ai_latency_ms, created_at\n"
    "             FROM transcriptions\n"
    "             WHERE original_text LIKE ?1 OR optimized_text LIKE ?1 OR translated_text LIKE ?1\n"
    "             ORDER BY created_at DESC";
// The brackets around the ORs are needed, as AND binds tighter: without them a match in
// optimized_text or translated_text would ignore the time bound.
constexpr const char* kSearchSince =
    "SELECT id, original_text, optimized_text, translated_text, audio_path, duration_ms, model_id, stt_provider, "
    "stt_latency_ms, ai_tokens, ai_input_tokens, ai_output_tokens, ai_latency_ms, created_at\n"
    "                 FROM transcriptions\n                 WHERE created_at >= datetime({}, 'unixepoch')\n"
    "                   AND (original_text LIKE ?1 OR optimized_text LIKE ?1 OR translated_text LIKE ?1)\n"
    "                 ORDER BY created_at DESC";
// The sum goes through a floating-point total, which SQLite's cast to integer clamps to the 64-bit
// range: rows stored with absurd durations make it large, never an "integer overflow" failure.
// (Exact while the total stays below 2^53 ms, some 285,000 years.)
constexpr const char* kCountAll = "SELECT COUNT(*), CAST(TOTAL(duration_ms) AS INTEGER) FROM transcriptions";
// The bound is in Unix seconds, turned into UTC text like created_at: 86400 becomes '1970-01-02
// 00:00:00'. A row at exactly that second counts.
constexpr const char* kCountSince =
    "SELECT COUNT(*), CAST(TOTAL(duration_ms) AS INTEGER) FROM transcriptions WHERE created_at >= "
    "datetime({}, 'unixepoch')";
constexpr const char* kDeleteOne = "DELETE FROM transcriptions WHERE id = ?1";
constexpr const char* kDeleteAll = "DELETE FROM transcriptions";
// The WHERE changes no result in the table, but it keeps rows without a path out of the count of
// changed rows.
constexpr const char* kClearAllAudioPaths = "UPDATE transcriptions SET audio_path = NULL WHERE audio_path IS NOT NULL";
constexpr const char* kClearAudioPath = "UPDATE transcriptions SET audio_path = NULL WHERE audio_path = ?1";
// The bound is the start of the local day N days back, turned into UTC text like created_at. A
// negative N makes the modifier "--N days", which SQLite rejects, so the bound is NULL and no
// row compares below it.
constexpr const char* kDeleteBeforeDays =
    "DELETE FROM transcriptions WHERE created_at < datetime('now', 'localtime', 'start of day', "
    "'-' || ?1 || ' days', 'utc')";
constexpr const char* kUpdateOptimized = "UPDATE transcriptions SET optimized_text = ?2 WHERE id = ?1";

// ---------------------------------------------------------------- row mapping

const char* storage_class(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// Builds its text from the current row, so it must be called before the statement steps on or is
// reset. The column number counts from 0.
sqlite::Error conversion_error(const sqlite::Statement& s, int i, const char* wanted) {
  return sqlite::Error(fmt::format("第 {} 列 ({}) 的值无法读取: 应为 {}, 实为 {}", i, s.column_name(i), wanted,
                                   storage_class(s.column_type(i))));
}

Result<std::optional<std::string>> opt_text(const sqlite::Statement& s, int i) {
  // The type is asked before the text is fetched, because SQLite's text access converts other
  // types, and the type is undefined after such a conversion.
  int type = s.column_type(i);
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) return lib::fail(conversion_error(s, i, "TEXT"));
  auto text = s.column_text(i);
  // SQLite stores text without checking its encoding, while nlohmann's dump throws by default on
  // invalid UTF-8. Refusing it here gives an ordinary error that names the column.
  if (!lib::is_valid_utf8(text))
    return lib::fail(sqlite::Error(fmt::format("第 {} 列 ({}) 的文本不是有效的 UTF-8", i, s.column_name(i))));
  return std::optional<std::string>(std::string(text));
}

Result<std::string> req_text(const sqlite::Statement& s, int i) {
  auto v = opt_text(s, i);
  if (!v) return lib::fail(v.error());
  // The reader succeeded but found NULL, which a required column may not hold; the message then
  // says NULL was there instead of TEXT.
  if (!*v) return lib::fail(conversion_error(s, i, "TEXT"));
  return std::move(**v);
}

Result<std::optional<int64_t>> opt_int(const sqlite::Statement& s, int i) {
  int type = s.column_type(i);
  if (type == SQLITE_NULL) return std::optional<int64_t>{};
  // An INTEGER column in SQLite can still hold other types: the text 'abc' stays text. That is
  // reported, where a plain integer read would quietly give 0.
  if (type != SQLITE_INTEGER) return lib::fail(conversion_error(s, i, "INTEGER"));
  return std::optional<int64_t>(s.column_int64(i));
}

Result<int64_t> req_int(const sqlite::Statement& s, int i) {
  auto v = opt_int(s, i);
  if (!v) return lib::fail(v.error());
  if (!*v) return lib::fail(conversion_error(s, i, "INTEGER"));
  return **v;
}

// Fills `out` from one row; fails on the first field that cannot be converted.
template <class T>
bool take(Result<T> r, T& out, std::optional<sqlite::Error>& err) {
  // After the first error later results are dropped, so callers can list all their fields without
  // a check between them and test err once at the end.
  if (err) return false;
  if (!r) {
    err = r.error();
    return false;
  }
  out = std::move(r).value();
  return true;
}

Result<TranscriptionRecord> read_transcription_row(const sqlite::Statement& s) {
  // Each index is the column's place in the SELECT list. The req_ readers stand at 0, 1 and 13,
  // where the record has no room for NULL.
  TranscriptionRecord r;
  std::optional<sqlite::Error> err;
  take(req_int(s, 0), r.id, err);
  take(req_text(s, 1), r.original_text, err);
  take(opt_text(s, 2), r.optimized_text, err);
  take(opt_text(s, 3), r.translated_text, err);
  take(opt_text(s, 4), r.audio_path, err);
  take(opt_int(s, 5), r.duration_ms, err);
  take(opt_text(s, 6), r.model_id, err);
  take(opt_text(s, 7), r.stt_provider, err);
  take(opt_int(s, 8), r.stt_latency_ms, err);
  take(opt_int(s, 9), r.ai_tokens, err);
  take(opt_int(s, 10), r.ai_input_tokens, err);
  take(opt_int(s, 11), r.ai_output_tokens, err);
  take(opt_int(s, 12), r.ai_latency_ms, err);
  take(req_text(s, 13), r.created_at, err);
  if (err) return lib::fail(std::move(*err));
  return r;
}

// All or nothing: one row that cannot be read fails the whole list, and the rows read before it
// are dropped. No rows at all gives an empty vector, not an error.
Result<std::vector<TranscriptionRecord>> read_all_rows(sqlite::Statement& s) {
  std::vector<TranscriptionRecord> rows;
  for (;;) {
    auto more = s.step();
    if (!more) return lib::fail(more.error());
    if (!*more) return rows;
    auto row = read_transcription_row(s);
    if (!row) return lib::fail(row.error());
    rows.push_back(std::move(row).value());
  }
}

// Runs a statement whose parameters are bound by `bind`, to the end; the number of changed rows.
template <class Bind>
Result<int64_t> run_statement(Connection& conn, const char* sql, Bind&& bind) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return lib::fail(stmt.error());
  // A failed bind ends here, before the statement has touched the table.
  if (auto b = bind(*stmt); !b) return lib::fail(b.error());
  return stmt->run();
}

// For callers that need only success or failure; the count of changed rows is dropped, so changing
// no row counts as success.
Status ok_or(Result<int64_t> r) {
  if (!r) return lib::fail(r.error());
  return lib::Unit{};
}
}  // namespace

// ---------------------------------------------------------------- schema

Status db_init_schema(Connection& conn) {
  // Tables come first, because the ALTER statements below need transcriptions to exist. A failure
  // here ends the setup.
  for (const char* sql : {kCreateSettings, kCreateTranscriptions}) {
    if (auto r = conn.execute(sql); !r) return r;
  }
  for (const char* sql : kMigrations) {
    (void)conn.execute(sql);  // "duplicate column name" on every file that has the column already
  }
  // token_usage must be created before its index, so the order in this list matters. Every
  // statement here has IF NOT EXISTS, so a second run on the same file changes nothing.
  for (const char* sql : {kCreateTokenUsage, kCreateTranscriptionsIndex, kCreateTokenUsageIndex}) {
    if (auto r = conn.execute(sql); !r) return r;
  }
  kLog.info("数据库 schema 初始化完成");
  return lib::Unit{};
}

// ---------------------------------------------------------------- settings

Result<std::optional<std::string>> db_get_setting(Connection& conn, const std::string& key) {
  auto stmt = conn.prepare(kGetSetting);
  if (!stmt) return lib::fail(stmt.error());
  if (auto b = stmt->bind(1, std::string_view(key)); !b) return lib::fail(b.error());
  auto row = stmt->step();
  if (!row) return lib::fail(row.error());
  // No row means that the key was never stored: a success without a value.
  if (!*row) return std::optional<std::string>{};
  auto value = req_text(*stmt, 0);
  if (!value) return lib::fail(value.error());
  return std::optional<std::string>(std::move(value).value());
}

Status db_set_setting(Connection& conn, const std::string& key, const std::string& value) {
  return ok_or(run_statement(conn, kSetSetting, [&](sqlite::Statement& s) -> Status {
    if (auto b = s.bind(1, std::string_view(key)); !b) return b;
    return s.bind(2, std::string_view(value));
  }));
}

Result<TokenStats> db_token_stats(Connection& conn, int32_t days) {
  // A positive integer written into the text, as the statement has no parameter for it.
  std::string sql = days <= 0 ? std::string(kTokenStatsAll) : fmt::format(fmt::runtime(kTokenStatsSince), days);
  auto stmt = conn.prepare(sql);
  if (!stmt) return lib::fail(stmt.error());
  auto row = stmt->step();
  if (!row) return lib::fail(row.error());
  // An aggregate without GROUP BY gives exactly one row even for an empty table, so this only
  // guards the column reads below.
  if (!*row) return lib::fail(sqlite::Error("查询没有返回结果"));
  TokenStats t;
  std::optional<sqlite::Error> err;
  take(req_int(*stmt, 0), t.total_input_tokens, err);
  take(req_int(*stmt, 1), t.total_output_tokens, err);
  take(req_int(*stmt, 2), t.total_tokens, err);
  // Read by hand, as take has no reader for doubles. INTEGER is accepted as well because COALESCE
  // gives the integer 0 when no row has a cost. The err check keeps an earlier error from being
  // replaced.
  if (!err) {
    int type = stmt->column_type(3);
    if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) t.total_cost = stmt->column_double(3);
    else err = conversion_error(*stmt, 3, "REAL");
  }
  take(req_int(*stmt, 4), t.count, err);
  if (err) return lib::fail(std::move(*err));
  return t;
}

// ---------------------------------------------------------------- history

Result<int64_t> db_insert_transcription(Connection& conn, const NewTranscription& n) {
  auto changed = run_statement(conn, kInsert, [&](sqlite::Statement& s) -> Status {
    // Each bind runs only if the one before it succeeded, so r ends up holding the first failure.
    // The numbers follow the column order in kInsert.
    Status r = s.bind(1, std::string_view(n.original_text));
    if (r) r = s.bind(2, n.optimized_text);
    if (r) r = s.bind(3, n.translated_text);
    if (r) r = s.bind(4, n.audio_path);
    if (r) r = s.bind(5, n.duration_ms);
    if (r) r = s.bind(6, n.model_id);
    if (r) r = s.bind(7, n.stt_provider);
    if (r) r = s.bind(8, n.stt_latency_ms);
    if (r) r = s.bind(9, n.ai_latency_ms);
    return r;
  });
  if (!changed) return lib::fail(changed.error());
  // id is the INTEGER PRIMARY KEY and so the rowid itself, which makes this the id of the new
  // record.
  return conn.last_insert_rowid();
}

Result<std::vector<TranscriptionRecord>> db_list_transcriptions(Connection& conn, int32_t limit, int32_t offset) {
  auto stmt = conn.prepare(kList);
  if (!stmt) return lib::fail(stmt.error());
  // SQLite takes a negative LIMIT as no limit and a negative OFFSET as 0, so such values give more
  // rows and no error.
  if (auto b = stmt->bind(1, int64_t{limit}); !b) return lib::fail(b.error());
  if (auto b = stmt->bind(2, int64_t{offset}); !b) return lib::fail(b.error());
  return read_all_rows(*stmt);
}

Result<std::vector<TranscriptionRecord>> db_search_transcriptions(Connection& conn, const std::string& query,
                                                                   int64_t since) {
  // The query goes into the pattern as it is: "%" and "_" in it stay wildcards.
  std::string pattern = "%" + query + "%";
  // A since of 0 or less searches the whole history. Otherwise its digits are written into the
  // text, and only the pattern is a parameter. An empty query gives "%%", which matches every row.
  std::string sql = since < 1 ? std::string(kSearchAll) : fmt::format(fmt::runtime(kSearchSince), since);
  auto stmt = conn.prepare(sql);
  if (!stmt) return lib::fail(stmt.error());
  if (auto b = stmt->bind(1, std::string_view(pattern)); !b) return lib::fail(b.error());
  return read_all_rows(*stmt);
}

Result<std::pair<int64_t, int64_t>> db_count_transcriptions(Connection& conn, int64_t since) {
  // The same rule as in the search: 0 or less counts all rows, a positive value only those from
  // that Unix second on.
  std::string sql = since <= 0 ? std::string(kCountAll) : fmt::format(fmt::runtime(kCountSince), since);
  auto stmt = conn.prepare(sql);
  if (!stmt) return lib::fail(stmt.error());
  auto row = stmt->step();
  if (!row) return lib::fail(row.error());
  if (!*row) return lib::fail(sqlite::Error("查询没有返回结果"));
  std::pair<int64_t, int64_t> out;
  std::optional<sqlite::Error> err;
  // The first value is the number of rows, the second the sum of their durations in milliseconds.
  // TOTAL gives 0.0 for no rows, so neither column is NULL and the required reader fits both.
  take(req_int(*stmt, 0), out.first, err);
  take(req_int(*stmt, 1), out.second, err);
  if (err) return lib::fail(std::move(*err));
  return out;
}

Status db_delete_transcription(Connection& conn, int64_t id) {
  return ok_or(run_statement(conn, kDeleteOne, [&](sqlite::Statement& s) { return s.bind(1, id); }));
}

Status db_clear_transcriptions(Connection& conn) {
  // The statement has no parameters, so the bind step just reports success.
  return ok_or(run_statement(conn, kDeleteAll, [](sqlite::Statement&) -> Status { return lib::Unit{}; }));
}

Result<int64_t> db_clear_all_audio_paths(Connection& conn) {
  return run_statement(conn, kClearAllAudioPaths, [](sqlite::Statement&) -> Status { return lib::Unit{}; });
}

// Compares the whole stored text, so the path must be spelled as it was saved. The rows stay and
// lose only their path; the result is how many had it.
Result<int64_t> db_clear_audio_path(Connection& conn, const std::string& path) {
  return run_statement(conn, kClearAudioPath, [&](sqlite::Statement& s) { return s.bind(1, std::string_view(path)); });
}

// Works on local calendar days. With days = 1 at UTC+8, on a Wednesday at 10:00, the bound goes to
// Wednesday 00:00, then Tuesday 00:00, then Monday 16:00 in UTC, and older rows are deleted.
Result<int64_t> db_delete_before_days(Connection& conn, int32_t days) {
  return run_statement(conn, kDeleteBeforeDays, [&](sqlite::Statement& s) { return s.bind(1, int64_t{days}); });
}

Status db_update_optimized_text(Connection& conn, int64_t id, const std::optional<std::string>& text) {
  return ok_or(run_statement(conn, kUpdateOptimized, [&](sqlite::Statement& s) -> Status {
    // The parameter numbers are fixed by kUpdateOptimized, where the text is ?2 although it stands
    // first in the SQL.
    if (auto b = s.bind(1, id); !b) return b;
    return s.bind(2, text);
  }));
}

}  // namespace schema
}  // namespace core::db
