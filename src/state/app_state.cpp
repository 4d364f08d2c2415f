/*
 * Builds the shared state in a fixed order: configuration manager, its loaded configuration, then
 * the database. The first failing step returns its own label and error, and the later steps do not
 * run.
 */
#include "state/app_state.h"

#include <chrono>

#include "lib/logging.h"
#include "lib/text.h"

namespace state {
namespace {
const logging::Logger kLog{"lib"};
using Clock = std::chrono::steady_clock;
std::string since(Clock::time_point t) { return lib::format_duration(Clock::now() - t); }
}  // namespace

lib::Result<std::shared_ptr<AppState>, StartupFailure> open_app_state() {
  auto t = Clock::now();
  auto manager = core::config::ConfigManager::create();
  if (!manager) return lib::fail(StartupFailure{"配置加载失败", manager.error()});
  kLog.info("配置管理器初始化: {}", since(t));

  // The clock restarts before each step, so a logged time covers that step alone.
  t = Clock::now();
  if (auto loaded = manager->load_config(); !loaded)
    return lib::fail(StartupFailure{"配置文件解析失败", loaded.error()});
  kLog.info("配置加载: {}", since(t));

  t = Clock::now();
  auto db = core::db::Database::open();
  if (!db) return lib::fail(StartupFailure{"数据库初始化失败", db.error()});
  kLog.info("数据库初始化: {}", since(t));

  return std::make_shared<AppState>(AppState{std::move(manager).value(), std::move(db).value()});
}

}  // namespace state
