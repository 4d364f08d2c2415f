/*
 * Sets environment variables that do not exist yet and records their names under a mutex; a
 * variable already present is neither changed nor listed. Readers get a copy of the list.
 */
#include "platform/linux/engine_environment.h"

#include <glib.h>

#include <mutex>

namespace platform {
namespace {

std::mutex& names_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& names() {
  static std::vector<std::string> n;
  return n;
}

}  // namespace

void set_engine_variable(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, TRUE);
  std::lock_guard lock(names_mutex());
  names().emplace_back(name);
}

std::vector<std::string> engine_variables() {
  std::lock_guard lock(names_mutex());
  return names();
}

}  // namespace platform
