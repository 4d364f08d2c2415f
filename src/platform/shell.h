#pragma once
// The desktop shell as start-up sees it: the application context (what to create), the hooks the
// core installs, the build step and the event loop. The Linux shell (GTK + WebKitGTK) lives in
// platform/linux; nothing here names a toolkit.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "platform/app.h"
#include "platform/assets.h"
#include "platform/single_instance.h"

namespace platform {

// How a window is created: the "main" window from the context, others by the page.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";  // relative to the page's origin
  std::string title;
  int width = 800, height = 600;  // logical pixels
  std::optional<int> x, y;        // unset: the system's placement
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool shadow = true;
};

// The application context: the record the shell is built from. Only constants.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowOptions> windows;              // created when the event loop starts
  std::vector<std::string> granted_windows;        // labels whose pages may use the shell's operations
  std::vector<std::string> granted_operations;     // "window|show", "store|get", ... (shell_operations.h)
  std::span<const Asset> assets;
  std::span<const unsigned char> window_icon;      // PNG; none: the toolkit's own
};

// A window label is 1 to 64 letters, digits, "-" and "_".
lib::Status<std::string> check_window_label(const std::string& label);
// A window's full address: a page of our own origin (a path of it, or a full app:// address of
// it), never another origin.
lib::Result<std::string, std::string> own_page_url(const std::string& url);

enum class WindowEvent { CloseRequested, Destroyed };

using CommandAnswer = lib::Result<nlohmann::ordered_json, std::string>;
using CommandReply = std::function<void(CommandAnswer)>;
// The program's own commands. Returns false, without replying, for a name that is not one of
// them; otherwise replies exactly once, from any thread.
using CommandHandler = std::function<bool(const std::string& name, nlohmann::ordered_json args, CommandReply reply)>;

struct ShellHooks {
  // Once, on the event-loop thread, after the windows of the context exist and before any page runs.
  std::function<void(App&)> setup;
  std::function<void(App&, const std::string& label, WindowEvent)> window_event;
  // A later start of the program handed over to this one.
  std::function<void(App&)> second_instance;
  // The event loop has ended (the last window went, an exit was requested, or a signal): the
  // last work before the process ends, on the event-loop thread.
  std::function<void(App&)> exiting;
};

struct ShellOptions {
  bool automation = false;  // let WebKitWebDriver drive the program
  // Handed to every page of ours as `window.__SORVANEL__.config` (a JSON object).
  nlohmann::ordered_json page_config = nlohmann::ordered_json::object();
  // The folder of the code our pages' web processes load; none: web-extensions/ beside the program.
  std::optional<std::filesystem::path> page_extensions;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual App& app() = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Runs the event loop on the calling thread until the program ends; returns the exit code.
  virtual int run() = 0;
};

// Builds the shell from the context; fails with the toolkit's own description (no display ...).
// The instance lock, when given, is watched for later starts.
lib::Result<std::unique_ptr<Shell>, std::string> build_shell(AppContext context, ShellHooks hooks,
                                                              ShellOptions options,
                                                              std::optional<InstanceLock> instance);

}  // namespace platform
