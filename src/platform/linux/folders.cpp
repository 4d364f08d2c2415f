// Folders on Linux: /proc for the executable, XDG for the data folders.
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace fs = std::filesystem;

lib::Result<fs::path, std::error_code> executable_path() {
  std::error_code ec;
  // The kernel's link names the running file whatever the working folder or the command line says.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return lib::fail(ec);
  return exe;
}

std::optional<fs::path> executable_folder() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

namespace {
std::optional<fs::path> xdg_data_home() {
  const char* x = std::getenv("XDG_DATA_HOME");
  // A relative value is ignored, as the XDG rules ask. Next comes .local/share below HOME, or
  // below the home folder in the user database when HOME is missing or relative.
  if (x != nullptr && x[0] == '/') return fs::path(x);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return std::nullopt;
    home = pw->pw_dir;
  }
  return fs::path(home) / ".local" / "share";
}
}  // namespace

// XDG has no split between roaming and local data, so both functions return the same folder.
std::optional<fs::path> roaming_data_folder() { return xdg_data_home(); }
std::optional<fs::path> local_data_folder() { return xdg_data_home(); }

fs::path temp_folder() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

}  // namespace platform
