/*
 * Normalises paths by their text, leaving symbolic links unresolved.
 */
#include "platform/app.h"

namespace platform {

std::filesystem::path normal_save_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return (ec ? path : abs).lexically_normal();
}

}  // namespace platform
