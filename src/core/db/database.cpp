#include "core/db/database.h"

namespace core::db {

lib::Result<Database, lib::ChainedError> Database::open() { return Database{}; }
lib::Result<std::optional<std::string>, lib::ChainedError> Database::get_setting(const std::string&) {
  return std::optional<std::string>{};
}

}  // namespace core::db
