#pragma once
// What the page is told at start, in `window.__SORVANEL__.config`: settings of the build the page
// cannot know because it is embedded before them, and their replacements from the environment.
#include <nlohmann/json.hpp>

namespace app {

// Points the app at another compatible speech server (tests, self-hosted servers).
inline constexpr const char* kControlPlaneUrlVariable = "SORVANEL_CONTROL_PLANE_URL";

// The speech server's control-plane address the program was built with (CMake variable
// DEFAULT_CONTROL_PLANE_URL).
const char* default_control_plane_url();

// {"defaultControlPlaneUrl": the build's address, "environmentControlPlaneUrl": the variable's
// value, or null when it is unset or blank}. The page checks both addresses before using them.
nlohmann::ordered_json page_config();

}  // namespace app
