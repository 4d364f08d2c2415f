/*
 * Looks up the program's folders from the environment and the system; both data-folder functions
 * share one search, and only the temporary folder has a fixed fallback.
 */
#include "lib/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace lib {

std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

namespace {
std::optional<std::filesystem::path> xdg_data_home() {
  const char* x = std::getenv("XDG_DATA_HOME");
  // Only an absolute path counts; an empty value fails here too, since its first character is the
  // terminator.
  if (x != nullptr && x[0] == '/') return std::filesystem::path(x);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    // HOME missing or relative: the user database supplies the folder.
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return std::nullopt;
    home = pw->pw_dir;
  }
  return std::filesystem::path(home) / ".local" / "share";
}
}  // namespace

std::optional<std::filesystem::path> roaming_data_folder() { return xdg_data_home(); }
std::optional<std::filesystem::path> local_data_folder() { return xdg_data_home(); }

std::filesystem::path temp_folder() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : p;
}

}  // namespace lib
