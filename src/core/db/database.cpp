/*
 * Opens the SQLite file and puts every operation on it behind one lock. open takes the place from
 * database_path and hands it to open_at, which makes the folder, connects and applies the schema
 * before a Database object exists, so no operation can meet a file without tables. After that each
 * method only wraps its arguments in a lambda for run_locked, which checks the poisoned flag and
 * passes the connection to the matching function in schema. The SQL and the reading of rows live
 * there.
 */
#include "core/db/database.h"

#include <fmt/format.h>

#include <system_error>

#include "lib/logging.h"
#include "lib/text.h"
#include "platform/folders.h"

namespace core::db {
namespace fs = std::filesystem;
namespace {
const logging::Logger kLog{"core::db"};

// Read-write, create, URI names, no SQLite-internal mutex (our own lock serialises the
// connection), extended result codes.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
// How long SQLite keeps retrying while another connection holds the file's lock before a statement
// fails as busy. The mutex in Database does not cover that case, as it orders only the calls on
// this one connection.
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

lib::Result<fs::path, lib::ChainedError> database_path() {
  auto base = platform::roaming_data_folder();
  if (!base) return lib::fail(lib::ChainedError("无法获取用户数据目录"));
  return *base / "sorvanel-cloud" / "transcriptions.db";
}

Database::Result<Database> Database::open() {
  auto path = database_path();
  if (!path) return lib::fail(path.error());
  return open_at(std::move(path).value());
}

Database::Result<Database> Database::open_at(fs::path path) {
  fs::path folder = path.parent_path();
  std::error_code ec;
  // Must come before the open: SQLITE_OPEN_CREATE makes a missing file but no missing folder. A
  // folder that is already there is no error.
  fs::create_directories(folder, ec);
  if (ec) {
    return lib::fail(Error(fmt::format("无法创建数据库目录: {}", lib::quoted(folder)),
                           Error(lib::os_error_text(ec))));
  }
  auto conn = sqlite::Connection::open(path, kOpenFlags);
  if (!conn) return lib::fail(Error(fmt::format("无法打开数据库: {}", lib::quoted(path)), conn.error()));
  sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs);
  if (auto schema = schema::db_init_schema(*conn); !schema) return lib::fail(schema.error());
  kLog.info("数据库打开成功: {}", lib::quoted(path));
  // The path is moved only here, since the log line above still reads it.
  return Database(std::move(path), std::move(conn).value());
}

// The error for calls made after the poisoning. The call whose statement threw does not get it:
// run_locked rethrows that exception to its caller.
Database::Error Database::lock_error() {
  return Error("数据库锁错误: poisoned lock: another task failed inside");
}

// A key that is not stored is a success holding an empty optional, so callers can tell it from a
// failed read.
Database::Result<std::optional<std::string>> Database::get_setting(const std::string& key) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_get_setting(c, key); });
}

Database::Status Database::set_setting(const std::string& key, const std::string& value) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_set_setting(c, key, value); });
}

Database::Result<int64_t> Database::save_transcription(const NewTranscription& row) {
  // The insert and the read of its row id happen under one hold, so nothing comes between them.
  return run_locked([&](sqlite::Connection& c) { return schema::db_insert_transcription(c, row); });
}

Database::Result<std::vector<TranscriptionRecord>> Database::list_transcriptions(int32_t limit, int32_t offset) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_list_transcriptions(c, limit, offset); });
}

// An id that matches no row is still a success, because schema drops the count of changed rows.
Database::Status Database::delete_transcription(int64_t id) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_delete_transcription(c, id); });
}

Database::Status Database::clear_transcriptions() {
  return run_locked([&](sqlite::Connection& c) { return schema::db_clear_transcriptions(c); });
}

Database::Result<int64_t> Database::clear_all_audio_paths() {
  return run_locked([&](sqlite::Connection& c) { return schema::db_clear_all_audio_paths(c); });
}

Database::Result<int64_t> Database::clear_audio_path(const std::string& path) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_clear_audio_path(c, path); });
}

// Gives the number of rows deleted. With days = 0 the rows from before today's local midnight go.
Database::Result<int64_t> Database::delete_before_days(int32_t days) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_delete_before_days(c, days); });
}

Database::Result<std::pair<int64_t, int64_t>> Database::count_transcriptions(int64_t since) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_count_transcriptions(c, since); });
}

Database::Result<std::vector<TranscriptionRecord>> Database::search_transcriptions(const std::string& query,
                                                                                   int64_t since) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_search_transcriptions(c, query, since); });
}

Database::Status Database::update_optimized_text(int64_t id, const std::optional<std::string>& text) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_update_optimized_text(c, id, text); });
}

Database::Result<TokenStats> Database::token_stats(int32_t days) {
  return run_locked([&](sqlite::Connection& c) { return schema::db_token_stats(c, days); });
}

}  // namespace core::db
