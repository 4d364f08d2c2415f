#pragma once
// The Linux shell: GTK windows, one WebKitGTK web view each, our page served from app://, the
// bridge between page and core, and the shell's own operations for the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/assets.h"
#include "platform/shell.h"
#include "platform/store.h"
#include "platform/window_state.h"

namespace platform::gtk {

using OJson = nlohmann::ordered_json;
class GtkShell;

// Settles one page call. Created on the event-loop thread; send() may be called from any thread
// (the answer is carried to the event loop) and exactly once.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  // Takes ownership of `self`: the reply is freed once it has been sent.
  static void send(PageReply* self, const CommandAnswer& answer);

 private:
  void deliver(const std::string& text);
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class ShellWindow final : public Window, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(GtkShell& shell, std::string label, std::string token);
  ~ShellWindow() override;

  std::string label() const override { return label_; }
  lib::Status<std::string> show() override;
  lib::Status<std::string> hide() override;
  lib::Status<std::string> focus() override;
  lib::Status<std::string> close() override;
  bool is_visible() const override;
  lib::Status<std::string> set_caption_colors(Rgb background, std::optional<Rgb> text) override;

  // Event-loop thread only, below.
  GtkShell& shell_ref() { return shell_; }
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  const std::string& token() const { return token_; }
  // Runs the script in the page now, or keeps it until the page has said it is ready.
  void deliver_event(const std::string& script);
  void mark_ready();
  bool showing_own_page() const;
  void start_dragging();
  lib::Status<std::string> minimize();
  lib::Status<std::string> toggle_maximize();
  bool is_maximized() const;
  lib::Status<std::string> set_position(int x, int y);
  lib::Status<std::string> set_title(const std::string& title);
  int scale_factor() const;
  std::optional<WindowGeometry> geometry() const;

  // From the GTK and WebKit signals.
  void on_load_event(WebKitLoadEvent event);
  void note_pointer(GdkEvent* event);
  void on_configured();
  void on_state(GdkWindowState state);
  void on_mapped();
  void on_drag_data(GdkDragContext* context, GtkSelectionData* data);
  void on_drop(GdkDragContext* context);

 private:
  friend class GtkShell;
  template <class F>
  lib::Status<std::string> on_main(F f);
  void run_scripts(std::deque<std::string>& scripts);
  // Moves the web view from its off-screen stage into the window, before the window is shown.
  void unstage();
  // Before an opaque window is hidden, moves its web view at its current size onto a stage of
  // its own, so that the page keeps working as if shown.
  void stage();

  GtkShell& shell_;
  std::string label_;
  std::string token_;
  GtkWidget* window_ = nullptr;  // null once destroyed
  WebKitWebView* view_ = nullptr;
  // A window created hidden keeps its web view in an off-screen window until it is first shown:
  // the page then counts as visible and renders (animation frames run), while nothing of the
  // window is mapped on the screen. An opaque window hidden later keeps it in a window mapped
  // where no monitor is: WebKit opens no microphone for a page outside an on-screen window, and
  // the main window's page records while the main window is folded away or hidden.
  GtkWidget* stage_ = nullptr;
  int staged_width_ = -1, staged_height_ = -1;  // the view's own size request once in its window
  bool ready_ = false;
  bool ever_mapped_ = false;
  bool dropped_warned_ = false;
  unsigned load_generation_ = 0;
  std::deque<std::string> pending_;
  // The last pointer press and motion over the page, for a move started by the page.
  double pointer_x_ = 0, pointer_y_ = 0;
  guint32 pointer_time_ = 0;
  // Last known geometry (logical pixels; x, y, width and height of the normal state).
  WindowGeometry geometry_{};
  bool have_geometry_ = false;
  int last_x_ = INT_MIN, last_y_ = INT_MIN, last_w_ = -1, last_h_ = -1;
  // The files of the drag over the page (the web view asks for the data while the drag moves).
  GdkDragContext* drag_context_ = nullptr;
  std::vector<std::string> drag_paths_;
};

class GtkShell final : public Shell, public App {
 public:
  GtkShell(AppContext context, ShellHooks hooks, ShellOptions options, std::optional<InstanceLock> instance);
  ~GtkShell() override;
  lib::Status<std::string> init();

  // Shell
  App& app() override { return *this; }
  void set_command_handler(CommandHandler handler) override { command_handler_ = std::move(handler); }
  int run() override;

  // App
  std::shared_ptr<Window> window(std::string_view label) override;
  GlobalShortcuts& shortcuts() override { return *shortcuts_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  lib::Status<std::string> run_on_main_thread(std::function<void()> task) override;
  void request_exit(int code) override;
  bool is_chosen_save_path(const std::filesystem::path& path) const override;

  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  std::shared_ptr<ShellWindow> find_window(std::string_view label) const;
  lib::Result<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowOptions& options,
                                                                       ShellWindow* opener);
  const AssetServer& assets() const { return assets_; }
  bool automation() const { return options_.automation; }

  // The page's message, on the event-loop thread.
  void handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  // Opens an address in the system's browser when the opener rule allows it.
  lib::Status<std::string> open_external(const std::string& url);

  // Window lifecycle, from the GTK signals.
  void on_close_requested(ShellWindow& window);
  void on_destroyed(ShellWindow& window);
  void on_second_instance();

 private:
  using Replier = std::function<void(CommandAnswer)>;
  void handle_shell_operation(ShellWindow& caller, const std::string& op, const OJson& args, Replier reply);
  CommandAnswer window_operation(ShellWindow& caller, const std::string& name, const OJson& args);
  CommandAnswer store_operation(const std::string& name, const OJson& args);
  void dialog_operation(ShellWindow& caller, const std::string& name, const OJson& args, Replier reply);
  void remember_geometry(ShellWindow& window);
  void deliver_to(std::string_view label, const std::string& script);

  AppContext context_;
  ShellHooks hooks_;
  ShellOptions options_;
  std::optional<InstanceLock> instance_;
  AssetServer assets_;
  CommandHandler command_handler_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::thread::id main_thread_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* settings_ = nullptr;              // views of opaque windows
  WebKitSettings* see_through_settings_ = nullptr;  // views of transparent windows
  std::vector<std::shared_ptr<ShellWindow>> windows_;
  std::map<std::string, KeyValueStore> stores_;
  WindowStates saved_states_;
  std::filesystem::path state_file_;

  mutable std::mutex save_paths_mutex_;
  std::set<std::filesystem::path> chosen_save_paths_;

  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> accepting_tasks_{true};
  bool exit_requested_ = false;
  std::vector<guint> sources_;
};

}  // namespace platform::gtk
