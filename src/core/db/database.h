#pragma once
// The history and settings database: one SQLite connection behind a mutex held for one statement.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/schema.h"
#include "core/db/sqlite.h"
#include "lib/error.h"

namespace core::db {

// <roaming data folder>/sorvanel-cloud/transcriptions.db. Creates nothing.
lib::Result<std::filesystem::path, lib::ChainedError> database_path();

class Database {
 public:
  using Error = lib::ChainedError;
  template <class T>
  using Result = lib::Result<T, Error>;
  using Status = lib::Status<Error>;

  // Opens (creating when missing) transcriptions.db and applies the schema.
  static Result<Database> open();
  // The same at a given path (the benchmark and tests place their files themselves).
  static Result<Database> open_at(std::filesystem::path path);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  // Set once at open; read without the lock.
  const std::filesystem::path& path() const { return path_; }

  // One method per operation; each holds the connection for exactly its one statement.
  Result<std::optional<std::string>> get_setting(const std::string& key);
  Status set_setting(const std::string& key, const std::string& value);
  Result<int64_t> save_transcription(const NewTranscription& row);
  Result<std::vector<TranscriptionRecord>> list_transcriptions(int32_t limit, int32_t offset);
  Status delete_transcription(int64_t id);
  Status clear_transcriptions();
  Result<int64_t> clear_all_audio_paths();
  Result<int64_t> clear_audio_path(const std::string& path);
  Result<int64_t> delete_before_days(int32_t days);
  Result<std::pair<int64_t, int64_t>> count_transcriptions(int64_t since);
  Result<std::vector<TranscriptionRecord>> search_transcriptions(const std::string& query, int64_t since);
  Status update_optimized_text(int64_t id, const std::optional<std::string>& text);
  Result<TokenStats> token_stats(int32_t days);

  // Runs one statement function on the connection under the lock. A statement function that
  // ends by an exception poisons the lock for the rest of the process: every later call fails
  // with the lock error and runs nothing (the connection may be in an unknown state).
  template <class F>
  auto run_locked(F&& statement) -> decltype(statement(std::declval<sqlite::Connection&>()));

 private:
  struct Guarded {
    explicit Guarded(sqlite::Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    bool poisoned = false;
    sqlite::Connection conn;
  };
  Database(std::filesystem::path path, sqlite::Connection conn)
      : path_(std::move(path)), guarded_(std::make_unique<Guarded>(std::move(conn))) {}
  static Error lock_error();

  std::filesystem::path path_;
  std::unique_ptr<Guarded> guarded_;
};

template <class F>
auto Database::run_locked(F&& statement) -> decltype(statement(std::declval<sqlite::Connection&>())) {
  std::lock_guard lock(guarded_->mutex);
  if (guarded_->poisoned) return lib::fail(lock_error());
  try {
    return statement(guarded_->conn);
  } catch (...) {
    guarded_->poisoned = true;
    throw;
  }
}

}  // namespace core::db
