#pragma once
// One window of the shell: a GTK window holding a WebKitGTK view of one of our pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge_engine.h"
#include "platform/window_state.h"

namespace platform::gtk {

class GtkShell;
class WebViews;

class ShellWindow final : public PageWindow, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(GtkShell& shell, std::string label, std::string token);
  ~ShellWindow() override;

  // Window: requests made on the event-loop thread take effect at once, except close, which is
  // queued; from another thread every request is queued to the event loop.
  std::string label() const override { return label_; }
  lib::Status<std::string> show() override;
  lib::Status<std::string> hide() override;
  lib::Status<std::string> focus() override;
  lib::Status<std::string> close() override;
  bool is_visible() const override;
  lib::Status<std::string> set_caption_colors(Rgb background, std::optional<Rgb> text) override;

  // PageWindow: event-loop thread only, as everything below.
  const std::string& page_token() const override { return token_; }
  void page_ready() override;
  lib::Status<std::string> minimize() override;
  lib::Status<std::string> toggle_maximize() override;
  bool is_maximized() const override;
  lib::Status<std::string> set_position(int x, int y) override;
  lib::Status<std::string> set_title(const std::string& title) override;
  int scale_factor() const override;
  void start_dragging() override;

  // Builds the GTK window around the view made for it, with the saved geometry of its label,
  // then loads the page (and shows the window unless it starts hidden).
  void build(const WindowOptions& options, WebKitWebView* view, const std::optional<WindowGeometry>& saved);
  void load(const WebViews& views, const std::string& url, const WindowOptions& options);
  // The GTK window has gone: its widgets and the events held for it are dropped.
  void forget();

  GtkShell& shell_ref() { return shell_; }
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  // Runs the script in the page now, or keeps it until the page has said it is ready.
  void deliver_event(const std::string& script);
  bool showing_own_page() const;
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
  template <class F>
  lib::Status<std::string> on_main(F f);
  void run_script(const std::string& script);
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
  bool ever_mapped_ = false;
  unsigned load_generation_ = 0;
  PageEvents events_;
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

}  // namespace platform::gtk
