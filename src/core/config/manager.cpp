/*
 * Picks the configuration file once, then serves parsed trees from it. create() fixes the path
 * through find_config_path; load_config reads, checks and parses that file and replaces the cached
 * tree, while get_cached_config reads the file just when the cache is empty. Both are const yet
 * change the shared cache behind its pointer, so its lock guards each access to the tree.
 */
#include "core/config/manager.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "lib/logging.h"
#include "lib/text.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace core::config {
namespace fs = std::filesystem;

namespace {
const logging::Logger kLog{"core::config::manager"};

// A candidate exists when the file system has metadata for it (links followed; a folder counts).
bool candidate_exists(const fs::path& p) {
  // With an error_code a failed lookup gives false instead of throwing, so the search moves on to
  // the next candidate.
  std::error_code ec;
  return fs::exists(p, ec);
}

lib::Result<std::string, lib::ChainedError> read_text(const fs::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return lib::fail(lib::ChainedError(lib::os_error_text(text.error().value())));
  if (!lib::is_valid_utf8(*text)) return lib::fail(lib::ChainedError("stream did not contain valid UTF-8"));
  return std::move(*text);
}
}  // namespace

lib::Result<fs::path, lib::ChainedError> find_config_path(const std::optional<fs::path>& executable_folder) {
  auto take = [](fs::path p) {
    kLog.info("使用配置文件: {}", lib::quoted(p));
    return p;
  };
  // An unset, non-Unicode or dangling value is passed over without a word.
  if (const char* env = std::getenv("MODEL_CONFIG_PATH"); env != nullptr && lib::is_valid_utf8(env)) {
    fs::path p(env);
    if (candidate_exists(p)) return take(p);
  }
  if (executable_folder) {
    fs::path p = *executable_folder / kConfigFileName;
    if (candidate_exists(p)) return take(p);
  }
  std::error_code ec;
  // Asked for late, so a working folder that cannot be determined is an error just when the
  // earlier candidates gave nothing.
  fs::path cwd = fs::current_path(ec);
  if (ec) return lib::fail(lib::ChainedError(lib::os_error_text(ec.value())));
  if (fs::path p = cwd / kConfigFileName; candidate_exists(p)) return take(p);
  if (fs::path p = cwd / kDevelopmentFolder / kConfigFileName; candidate_exists(p)) return take(p);
  return lib::fail(lib::ChainedError("找不到 model_config.json 配置文件"));
}

lib::Result<fs::path, lib::ChainedError> find_config_path() { return find_config_path(platform::executable_folder()); }

lib::Result<ConfigManager, lib::ChainedError> ConfigManager::create() {
  auto path = find_config_path();
  if (!path) return lib::fail(std::move(path).error());
  return ConfigManager(std::move(path).value());
}

lib::Result<ModelConfig, lib::ChainedError> ConfigManager::load_config() const {
  kLog.debug("加载配置文件: {}", lib::quoted(config_path_));
  // Reading and parsing stay outside the lock; only the swap of the tree is guarded.
  auto text = read_text(config_path_);
  if (!text) return lib::fail(lib::ChainedError(fmt::format("无法读取配置文件: {}", lib::quoted(config_path_)), text.error()));
  auto parsed = parse_model_config(*text);
  if (!parsed) return lib::fail(lib::ChainedError("配置文件 JSON 解析失败", lib::ChainedError(parsed.error())));
  {
    // Reached after a successful parse, so a broken file leaves the previously cached tree in
    // place.
    std::unique_lock lock(cache_->lock);
    cache_->config = *parsed;
  }
  kLog.info("配置加载成功: version={}, provider={}", parsed->version, parsed->stt.provider);
  return std::move(parsed).value();
}

lib::Result<ModelConfig, lib::ChainedError> ConfigManager::get_cached_config() const {
  {
    // The shared lock ends with this block. Holding it into load_config would deadlock, as that
    // takes the same lock exclusively. Two first callers may therefore both read the file, and the
    // later swap stays.
    std::shared_lock lock(cache_->lock);
    if (cache_->config) return *cache_->config;
  }
  return load_config();
}

}  // namespace core::config
