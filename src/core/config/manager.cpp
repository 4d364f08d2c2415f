#include "core/config/manager.h"

namespace core::config {

lib::Result<ConfigManager, lib::ChainedError> ConfigManager::create() { return ConfigManager{}; }
lib::Status<lib::ChainedError> ConfigManager::load_config() { return lib::Unit{}; }

}  // namespace core::config
