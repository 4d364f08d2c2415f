/*
 * Declares one object that serves as the shell, the application handle and the host the bridge
 * calls back into. Calls from pages come in through the bridge and reach windows by label; GTK
 * signals come in through the lifecycle methods and are passed on to the hooks. Windows and saved
 * geometry are confined to the thread that built the object, while posting tasks, emitting events
 * and requesting an exit may also come from others.
 */
#pragma once
// The Linux shell: the GTK event loop, the windows (shell_window.h), their WebKitGTK views and the
// bridge's transport (web_views.h), the file dialogs (file_dialogs.h); the bridge itself is the
// neutral engine (platform/bridge_engine.h).
#include <glib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bridge_engine.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/window_state.h"
#include "platform/linux/desktop/shell_window.h"
#include "platform/linux/desktop/web_views.h"
#include "platform/linux/glib_handles.h"

namespace platform::gtk {

class GtkShell final : public Shell, public ShellHost {
 public:
  GtkShell(AppContext context, ShellHooks hooks, ShellOptions options, std::optional<InstanceLock> instance);
  ~GtkShell() override;
  // Call after construction and before run() or shortcuts(): the pointer that shortcuts()
  // dereferences is null until then.
  lib::Status<std::string> init();

  // Shell
  App& app() override { return *this; }
  void set_command_handler(CommandHandler handler) override { bridge_.set_command_handler(std::move(handler)); }
  int run() override;

  // App
  std::shared_ptr<Window> window(std::string_view label) override;
  GlobalShortcuts& shortcuts() override { return *shortcuts_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  lib::Status<std::string> run_on_main_thread(std::function<void()> task) override;
  void request_exit(int code) override;
  bool is_chosen_save_path(const std::filesystem::path& path) const override {
    return bridge_.is_chosen_save_path(path);
  }

  // ShellHost
  std::vector<std::string> window_labels() const override;
  std::shared_ptr<PageWindow> page_window(std::string_view label) override { return find_window(label); }
  lib::Status<std::string> open_window(const WindowOptions& options, PageWindow& opener) override;
  void show_file_dialog(const FileDialogRequest& request, PageWindow* parent, FileDialogDone done) override;
  std::vector<MonitorAreas> monitors() const override;

  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  std::shared_ptr<ShellWindow> find_window(std::string_view label) const;
  lib::Result<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowOptions& options,
                                                                       ShellWindow* opener);
  // Pages' transport and windows share this one engine, which also remembers the chosen save
  // paths.
  BridgeEngine& bridge() { return bridge_; }

  // Window lifecycle, from the GTK signals.
  void on_close_requested(ShellWindow& window);
  void on_destroyed(ShellWindow& window);
  void on_second_instance();

 private:
  void remember_geometry(ShellWindow& window);
  void deliver_to(std::string_view label, const std::string& script);

  AppContext context_;
  ShellHooks hooks_;
  ShellOptions options_;
  std::optional<InstanceLock> instance_;
  // Constructed from context_ and the shell itself, so it must stay below context_; members are
  // destroyed in reverse order.
  BridgeEngine bridge_;
  WebViews views_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::thread::id main_thread_;

  // Has no lock: read or change it on the loop's thread only.
  std::vector<std::shared_ptr<ShellWindow>> windows_;
  // Last known geometry by label, kept after a window closes so that it can be reopened in the
  // same place.
  WindowStates saved_states_;
  std::filesystem::path state_file_;

  glib::Owned<GMainLoop, g_main_loop_unref> loop_;
  std::atomic<int> exit_code_{0};
  // Atomic because run_on_main_thread reads it on the caller's thread. It turns false once, after
  // the loop has ended.
  std::atomic<bool> accepting_tasks_{true};
  // A plain bool, since it is set only by the task that request_exit queues on the loop.
  bool exit_requested_ = false;
  std::vector<guint> sources_;
};

}  // namespace platform::gtk
