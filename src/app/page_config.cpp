/*
 * Builds the page's settings object from a compile-time address and one environment variable,
 * which is read anew on each call.
 */
#include "app/page_config.h"

#include <cstdlib>
#include <string>

#include "lib/logging.h"

#ifndef SORVANEL_DEFAULT_CONTROL_PLANE_URL
#error "SORVANEL_DEFAULT_CONTROL_PLANE_URL comes from the CMake variable DEFAULT_CONTROL_PLANE_URL"
#endif

namespace app {
namespace {
const logging::Logger kLog{"lib"};

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }
}  // namespace

const char* default_control_plane_url() { return SORVANEL_DEFAULT_CONTROL_PLANE_URL; }

nlohmann::ordered_json page_config() {
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  config["defaultControlPlaneUrl"] = default_control_plane_url();
  // Set first, so the key is still present, as null, when the variable gives nothing.
  config["environmentControlPlaneUrl"] = nullptr;
  if (const char* v = std::getenv(kControlPlaneUrlVariable); v && !blank(v)) {
    // Stored untrimmed: blank() only decides whether the value counts, so " x " keeps both spaces.
    config["environmentControlPlaneUrl"] = std::string(v);
    kLog.info("语音服务器地址由环境变量 {} 指定", kControlPlaneUrlVariable);
  }
  return config;
}

}  // namespace app
