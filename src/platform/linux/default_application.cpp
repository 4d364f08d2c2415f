// The desktop's default applications through GIO (its MIME database and the desktop's choices).
#include "platform/default_application.h"

#include <gio/gio.h>

#include "platform/linux/engine_environment.h"
#include "platform/linux/glib_handles.h"

namespace platform {

lib::Status<std::string> open_uri_with_default_application(std::string_view uri) {
  // The application starts with the user's environment, not with what we set for our pages'
  // engine (a browser built on the same engine would run without its compilers).
  glib::Object<GAppLaunchContext> context(g_app_launch_context_new());
  for (const auto& name : engine_variables()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  glib::Error error;
  if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), context.get(), error.out()))
    return lib::fail(error.message());
  return lib::Unit{};
}

lib::Result<std::string, std::string> file_uri(const std::filesystem::path& absolute) {
  glib::Error error;
  glib::Text uri(g_filename_to_uri(absolute.c_str(), nullptr, error.out()));
  if (!uri) return lib::fail(error.message());
  return std::string(uri.get());
}

}  // namespace platform
