#pragma once
// Locates model_config.json and caches its parsed tree behind a reader-writer lock.
#include <filesystem>
#include <memory>
#include <shared_mutex>

#include "lib/error.h"

namespace core::config {

class ConfigManager {
 public:
  // Finds the configuration file; fails when none can be located.
  static lib::Result<ConfigManager, lib::ChainedError> create();
  // Reads and parses the file into the cache. (The tree type comes with the configuration records.)
  lib::Status<lib::ChainedError> load_config();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace core::config
