#pragma once
// The history and settings database: one SQLite connection behind a mutex held for one statement.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/error.h"

namespace core::db {

class Database {
 public:
  // Opens (creating when missing) transcriptions.db and applies the schema.
  static lib::Result<Database, lib::ChainedError> open();
  lib::Result<std::optional<std::string>, lib::ChainedError> get_setting(const std::string& key);
};

}  // namespace core::db
