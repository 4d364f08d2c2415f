/*
 * Maps SQLite return codes to Result values, so callers never see a raw code. A Connection
 * prepares a Statement, whose parameters are bound before it is stepped row by row or run to its
 * end. The Statement keeps the raw connection pointer for error texts and change counts, so the
 * Connection has to stay open while it is in use.
 */
#include "core/db/sqlite.h"

namespace core::db::sqlite {

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite hands back a handle carrying the message even when the open fails (unless out of memory).
    Error e(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // The message is read before this close because its text belongs to the handle. Closing a null
    // handle does nothing.
    sqlite3_close_v2(db);
    return lib::fail(std::move(e));
  }
  return Connection(db);
}

Error Connection::last_error() const { return Error(sqlite3_errmsg(db_.get())); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed along, so the view needs no terminating zero. With a null tail pointer,
  // text after the first statement is not reported.
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return lib::fail(last_error());
  }
  if (stmt == nullptr) return lib::fail(Error("空的 SQL 语句"));  // only blanks or a comment
  return Statement(db_.get(), stmt);
}

Status Connection::execute(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return lib::fail(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return lib::fail(row.error());
    if (!*row) return lib::Unit{};
  }
}

Status Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return lib::Unit{};
  return lib::fail(Error(sqlite3_errmsg(db_)));
}

Status Statement::bind(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go away.
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, const std::optional<std::string>& value) {
  if (!value) return check_bind(sqlite3_bind_null(stmt_.get(), index));
  // The explicit view selects the text overload; a plain std::string would convert equally well to
  // the optional one.
  return bind(index, std::string_view(*value));
}

Status Statement::bind(int index, std::optional<int64_t> value) {
  if (!value) return check_bind(sqlite3_bind_null(stmt_.get(), index));
  return bind(index, *value);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return lib::fail(Error(sqlite3_errmsg(db_)));
}

// Rows are stepped over and dropped. The count is that of the connection's latest INSERT, UPDATE
// or DELETE, so another kind of statement reports an earlier one's number.
Result<int64_t> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return lib::fail(row.error());
    if (!*row) return static_cast<int64_t>(sqlite3_changes64(db_));
  }
}

// The view points into SQLite's memory and ends with the next step, reset or finalise, so copy
// what must last. NULL and empty text both come back empty; column_type tells them apart.
std::string_view Statement::column_text(int index) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  int n = sqlite3_column_bytes(stmt_.get(), index);  // after the text call, as SQLite asks
  return p == nullptr ? std::string_view{} : std::string_view(p, static_cast<std::size_t>(n));
}

}  // namespace core::db::sqlite
