#pragma once
// A thin RAII layer over the SQLite C API: a connection, a prepared statement, positional
// parameters and typed column reads. Every failure is a ChainedError carrying SQLite's own
// message, unchanged.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace core::db::sqlite {

using Error = lib::ChainedError;
template <class T>
using Result = lib::Result<T, Error>;
using Status = lib::Status<Error>;

class Statement;

class Connection {
 public:
  // Opens the file with the given sqlite3_open_v2 flags. The error is SQLite's message.
  static Result<Connection> open(const std::filesystem::path& path, int flags);

  // Prepares, runs to completion and finalises one statement without parameters.
  Status execute(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
  int64_t changes() const { return sqlite3_changes64(db_.get()); }
  // The connection's message for its most recent failure.
  Error last_error() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
 public:
  // Positional parameters are numbered from 1. Absent optionals bind NULL.
  Status bind(int index, int64_t value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::optional<std::string>& value);
  Status bind(int index, std::optional<int64_t> value);

  // Advances to the next row: true when one is there, false once the statement is done.
  Result<bool> step();
  // Steps to the end (statements that return no rows); the number of rows they changed.
  Result<int64_t> run();
  // Back to the start for another run; parameters keep their values until bound anew (binding
  // is only possible after a reset).
  void reset() { sqlite3_reset(stmt_.get()); }

  int column_count() const { return sqlite3_column_count(stmt_.get()); }
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int index) const { return sqlite3_column_type(stmt_.get(), index); }
  const char* column_name(int index) const { return sqlite3_column_name(stmt_.get(), index); }
  int64_t column_int64(int index) const { return sqlite3_column_int64(stmt_.get(), index); }
  double column_double(int index) const { return sqlite3_column_double(stmt_.get(), index); }
  std::string_view column_text(int index) const;

 private:
  friend class Connection;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Status check_bind(int rc) const;
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

}  // namespace core::db::sqlite
