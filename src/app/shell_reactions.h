#pragma once
// The core's few reactions to the shell: the stored hotkeys registered once the main window
// exists, what closing a window and a second start of the program do, and the end of the loop.
#include <functional>
#include <optional>
#include <string>

#include "lib/error.h"
#include "platform/shell.h"

namespace app {

// The stored hotkeys that start-up registers once the main window exists.
struct StartupHotkeys {
  std::string recording = "F11";
  std::optional<std::string> bubble;
};
using RegisterShortcut =
    std::function<lib::Status<std::string>(platform::App&, const std::string& shortcut, const std::string& action)>;
using UnregisterAllShortcuts = std::function<lib::Status<std::string>(platform::App&)>;

// The shell's set-up hook: registers both hotkeys with their log lines; never fails.
void register_startup_hotkeys(platform::App& app, const StartupHotkeys& keys, const RegisterShortcut& register_shortcut);

// The core's reactions to the shell's window events and to a second start of the program.
class ShellReactions {
 public:
  explicit ShellReactions(UnregisterAllShortcuts unregister_all) : unregister_all_(std::move(unregister_all)) {}
  void on_window_event(platform::App& app, const std::string& label, platform::WindowEvent event);
  void on_second_instance(platform::App& app);
  // The event loop has ended: shortcuts still registered are released.
  void on_exit(platform::App& app);

 private:
  void release_shortcuts(platform::App& app);
  UnregisterAllShortcuts unregister_all_;
  bool released_ = false;
};

}  // namespace app
