#pragma once
// Saved geometry of each window, by label, in one JSON file in the shell's per-user folder. A
// window gets its saved geometry back when it is created; the file is written when a window
// goes and when the program ends.
#include <filesystem>
#include <map>
#include <string>

#include "lib/error.h"

namespace platform {

struct WindowGeometry {
  int x = 0, y = 0;           // top-left corner, logical pixels
  int width = 0, height = 0;  // logical pixels
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// <roaming data>/<app identifier>/.window-state.json
std::filesystem::path window_state_path();

// A missing or unreadable file gives no states; entries that are not well formed are skipped.
WindowStates load_window_states(const std::filesystem::path& file);
lib::Status<std::string> save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace platform
