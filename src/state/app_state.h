#pragma once
// The one application state shared with every command that asks for it.
#include <memory>
#include <string>

#include "core/config/manager.h"
#include "core/db/database.h"
#include "lib/error.h"

namespace state {

struct AppState {
  core::config::ConfigManager config_manager;
  core::db::Database db;
};

// A fatal start-up failure: the fixed label and the error whose full description follows it.
struct StartupFailure {
  std::string label;
  lib::ChainedError error;
};

// Start-up's configuration, configuration-load and database steps with their timing lines, then
// the shared state. Used by the app and by the command-line driver alike.
lib::Result<std::shared_ptr<AppState>, StartupFailure> open_app_state();

}  // namespace state
