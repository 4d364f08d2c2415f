#pragma once
// Locates model_config.json at start-up, reads it into the ModelConfig tree and keeps a copy of
// the tree behind a reader-writer lock. Every caller gets its own deep copy.
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "core/config/types.h"
#include "lib/error.h"

namespace core::config {

inline constexpr const char* kConfigFileName = "model_config.json";
// Searched last, under the working folder: the build folder of a source checkout, which holds
// a copy of the file beside the freshly built executables.
inline constexpr const char* kDevelopmentFolder = "build";

// The first existing candidate: $MODEL_CONFIG_PATH, the executable's folder, the working folder,
// then the development folder under the working folder.
lib::Result<std::filesystem::path, lib::ChainedError> find_config_path();
// The same search with the executable's folder given (tests).
lib::Result<std::filesystem::path, lib::ChainedError> find_config_path(
    const std::optional<std::filesystem::path>& executable_folder);

class ConfigManager {
 public:
  // Finds the file; the cache starts empty.
  static lib::Result<ConfigManager, lib::ChainedError> create();

  // Reads and parses the file anew, refreshes the cache and returns the tree.
  lib::Result<ModelConfig, lib::ChainedError> load_config() const;
  // A copy of the cached tree, loading the file first when nothing is cached yet.
  lib::Result<ModelConfig, lib::ChainedError> get_cached_config() const;

  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  struct Cache {
    std::shared_mutex lock;
    std::optional<ModelConfig> config;
  };
  explicit ConfigManager(std::filesystem::path path) : config_path_(std::move(path)), cache_(std::make_unique<Cache>()) {}

  std::filesystem::path config_path_;
  std::unique_ptr<Cache> cache_;  // on the heap so that the manager can move into AppState
};

}  // namespace core::config
