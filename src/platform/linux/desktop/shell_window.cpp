/*
 * Wraps one GTK window and its web view: it creates the window, keeps the page running while the
 * window is hidden, and turns widget signals into shell events. The code expects build() first,
 * then load(), and forget() once the GTK window is gone, after which the null window_ marks the
 * object as dead. Signal handlers hold weak references and do nothing when the object no longer
 * exists. The view sits either in window_ or in stage_, and show, hide and focus move it between
 * the two before they touch the window. Scripts for the page pass through events_, which is told
 * when a document is replaced and when the page is ready.
 */
#include "platform/linux/desktop/shell_window.h"

#include "lib/logging.h"
#include "platform/assets.h"
#include "platform/linux/desktop/gtk_shell.h"
#include "platform/linux/desktop/web_views.h"
#include "platform/linux/glib_handles.h"

namespace platform::gtk {

namespace {

const logging::Logger kLog{"platform::shell"};
// Counted from the end of a load; on_load_event then treats a silent page as ready.
constexpr unsigned kReadyFallbackSeconds = 5;
// How long after the page is ready its web process gives back what the start used.
constexpr guint kReleaseAfterReadyMs = 4'000;

// Returns the geometry unchanged if it shares at least one pixel with a monitor, and nothing
// otherwise, or when there is no display. The comparisons are strict: on a single 1920x1080
// monitor at 0,0, a window at x = 1919 is accepted, but one at x = 1920 merely touches the edge
// and is rejected.
std::optional<WindowGeometry> on_some_monitor(const WindowGeometry& g) {
  GdkDisplay* d = gdk_display_get_default();
  int n = d ? gdk_display_get_n_monitors(d) : 0;
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &r);
    bool overlaps = g.x < r.x + r.width && g.x + g.width > r.x && g.y < r.y + r.height && g.y + g.height > r.y;
    if (overlaps) return g;
  }
  return std::nullopt;
}

// ---- the window's and the view's widget signals

std::shared_ptr<ShellWindow> from(gpointer data) { return glib::locked<ShellWindow>(data); }

// Returns FALSE so that the press or motion still reaches the web view after its position is
// noted.
gboolean on_pointer_event(GtkWidget*, GdkEvent* event, gpointer data) {
  if (auto w = from(data)) w->note_pointer(event);
  return FALSE;
}

// The shell hears of the close while the widgets still exist. Returning FALSE then lets GTK
// destroy the window, which raises "destroy" and so on_destroy.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = from(data)) w->shell_ref().on_close_requested(*w);
  return FALSE;  // the window closes
}

void on_destroy(GtkWidget*, gpointer data) {
  if (auto w = from(data)) w->shell_ref().on_destroyed(*w);
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = from(data)) w->on_configured();
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (auto w = from(data)) w->on_state(event->new_window_state);
  return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  if (auto w = from(user)) w->on_drag_data(context, data);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
  if (auto w = from(user)) w->on_drop(context);
  return FALSE;  // the web view goes on with the page's own drop handling
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = from(data)) w->on_mapped();
  return FALSE;
}

}  // namespace

// events_ is built from the member label_, not from the moved-out parameter, so label_ must stay
// declared before events_ in the class.
ShellWindow::ShellWindow(GtkShell& shell, std::string label, std::string token)
    : shell_(shell), label_(std::move(label)), token_(std::move(token)), events_(label_) {}

ShellWindow::~ShellWindow() = default;

// The object must already be owned by a shared_ptr, because the signal handlers are given
// weak_from_this(); in the constructor that would still be empty.
void ShellWindow::build(const WindowOptions& o, WebKitWebView* view, const std::optional<WindowGeometry>& saved) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = win;
  view_ = view;
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), o.focus);
  // See-through drawing needs an RGBA visual, chosen before the window is realised. The
  // app-paintable flag set here is also how stage() later recognises a transparent window.
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  std::weak_ptr<ShellWindow> weak = weak_from_this();
  glib::connect_weak(view, "button-press-event", G_CALLBACK(on_pointer_event), weak);
  glib::connect_weak(view, "motion-notify-event", G_CALLBACK(on_pointer_event), weak);
  // Connected ahead of the web view's own handlers, which run last.
  glib::connect_weak(view, "drag-data-received", G_CALLBACK(on_drag_data_received), weak);
  glib::connect_weak(view, "drag-drop", G_CALLBACK(on_drag_drop), weak);
  glib::connect_weak(win, "delete-event", G_CALLBACK(on_delete_event), weak);
  glib::connect_weak(win, "destroy", G_CALLBACK(on_destroy), weak);
  glib::connect_weak(win, "configure-event", G_CALLBACK(on_configure), weak);
  glib::connect_weak(win, "window-state-event", G_CALLBACK(on_window_state), weak);
  glib::connect_weak(win, "map-event", G_CALLBACK(on_map), weak);

  // A resizable window gets a default size that the user may change. A fixed one takes its size
  // from the view's request, since GTK shrinks a non-resizable window to what its content asks
  // for.
  if (o.resizable) {
    gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(view), o.width, o.height);
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  }
  if (o.x && o.y) gtk_window_move(GTK_WINDOW(win), *o.x, *o.y);
  // The saved geometry of this label wins over the defaults (not its visibility: the page shows
  // its window once it has rendered).
  if (saved) {
    // A rectangle that no longer touches a monitor is dropped, so the window can't open out of
    // sight. A fixed-size window takes just the saved position. Filling geometry_ here lets
    // geometry() answer before the window is first mapped.
    if (auto g = on_some_monitor(*saved)) {
      if (o.resizable) gtk_window_set_default_size(GTK_WINDOW(win), g->width, g->height);
      gtk_window_move(GTK_WINDOW(win), g->x, g->y);
      geometry_ = *g;
      have_geometry_ = true;
    }
    // These states apply even when the saved rectangle was rejected, as they don't depend on its
    // position.
    if (saved->maximized) gtk_window_maximize(GTK_WINDOW(win));
    if (saved->fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
  }

  if (o.visible) {
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  } else {
    stage_ = gtk_offscreen_window_new();
    int width = o.width, height = o.height;
    // Reads back the default size, which may be the saved one, so the page is laid out at the size
    // it will be shown at. With 1000x700 saved, the view asks for 1000x700 on the stage; in the
    // window its request returns to -1, -1 (none), so the user can still make the window smaller.
    if (o.resizable) gtk_window_get_default_size(GTK_WINDOW(win), &width, &height);
    staged_width_ = o.resizable ? -1 : o.width;
    staged_height_ = o.resizable ? -1 : o.height;
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    gtk_container_add(GTK_CONTAINER(stage_), GTK_WIDGET(view));
    gtk_widget_show(stage_);
  }
  gtk_widget_show(GTK_WIDGET(view));
}

void ShellWindow::load(const WebViews& views, const std::string& url, const WindowOptions& o) {
  views.load(view_, url);
  // A window created hidden gets its window-system side now, while its page starts, so that its
  // page's show request only maps it (realising it then took 5-10 ms of the start).
  if (!o.visible) gtk_widget_realize(window_);
  if (o.visible) {
    gtk_widget_show(window_);
    if (o.focus) gtk_window_present(GTK_WINDOW(window_));
  }
}

// A view that is still staged is not inside the window, so the stage must be destroyed separately.
// Clearing window_ makes alive() false, which turns queued requests into no-ops.
void ShellWindow::forget() {
  if (stage_) gtk_widget_destroy(stage_);
  stage_ = nullptr;
  window_ = nullptr;
  view_ = nullptr;
  events_.clear();
}

// On the event-loop thread f runs at once and its status is returned. From another thread the
// status tells only about the queueing; f's own result is dropped, and f is skipped if the window
// has gone by then. Locking the weak pointer also keeps the object alive while f uses its captured
// this.
template <class F>
lib::Status<std::string> ShellWindow::on_main(F f) {
  if (shell_.is_main_thread()) {
    if (!window_) return lib::fail("窗口已关闭: " + label_);
    return f();
  }
  std::weak_ptr<ShellWindow> self = weak_from_this();
  return shell_.run_on_main_thread([self, f]() mutable {
    if (auto s = self.lock(); s && s->alive()) (void)f();
  });
}

namespace {

// Moves a widget from one container into another, asking for the given size there.
void move_widget(GtkWidget* widget, GtkWidget* from, GtkWidget* to, int width, int height) {
  // Removing a widget drops the container's reference, which may be the last; this one keeps the
  // widget alive until the new container holds it.
  auto held = glib::ref(widget);
  gtk_container_remove(GTK_CONTAINER(from), widget);
  gtk_widget_set_size_request(widget, width, height);
  gtk_container_add(GTK_CONTAINER(to), widget);
}

}  // namespace

// Does nothing when the view is already in its window, so show() and focus() can call it each
// time. The stage is destroyed after the view has left it, as destroying a container destroys its
// children.
void ShellWindow::unstage() {
  if (!stage_) return;
  move_widget(GTK_WIDGET(view_), stage_, window_, staged_width_, staged_height_);
  gtk_widget_destroy(stage_);
  stage_ = nullptr;
}

void ShellWindow::stage() {
  // A see-through window (the floating orb) shows a composited drawing, which WebKit leaves blank
  // after its view came back from another window; its page needs nothing while hidden.
  bool see_through = gtk_widget_get_app_paintable(window_);
  // Without the visibility test, a second hide() or one on a window not yet shown would stage the
  // view for no purpose.
  if (stage_ || !view_ || !gtk_widget_get_visible(window_) || see_through) return;
  GtkWidget* view = GTK_WIDGET(view_);
  // Both the current size and the view's own size request are read before the move, which
  // overwrites the request. unstage() puts the saved request back.
  int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  gtk_widget_get_size_request(view, &staged_width_, &staged_height_);
  // A window the window manager never sees, mapped where no monitor is: unlike an off-screen
  // window, WebKit counts a page in it as in a window, which it needs to open the microphone.
  stage_ = gtk_window_new(GTK_WINDOW_POPUP);
  // The stage gets the window's visual before it is realised, so the view moves between windows of
  // the same pixel format.
  gtk_widget_set_visual(stage_, gtk_widget_get_visual(window_));
  gtk_window_set_accept_focus(GTK_WINDOW(stage_), FALSE);
  // Offset by the view's own size, so its far edge is off the screen too: an 800x600 view goes to
  // -10800, -10600 and ends at -10000, -10000.
  gtk_window_move(GTK_WINDOW(stage_), -width - 10000, -height - 10000);
  // The page keeps its layout while hidden.
  move_widget(view, window_, stage_, width, height);
  gtk_widget_show(stage_);
}

lib::Status<std::string> ShellWindow::show() {
  return on_main([this]() -> lib::Status<std::string> {
    unstage();
    gtk_widget_show(window_);
    return lib::Unit{};
  });
}

lib::Status<std::string> ShellWindow::hide() {
  return on_main([this]() -> lib::Status<std::string> {
    // Must come before the hide: stage() returns early for a window that is no longer visible, and
    // the page would stay in the hidden window.
    stage();
    gtk_widget_hide(window_);
    return lib::Unit{};
  });
}

lib::Status<std::string> ShellWindow::focus() {
  return on_main([this]() -> lib::Status<std::string> {
    // Presenting also shows a hidden window, so the view has to be back inside it first.
    unstage();
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    return lib::Unit{};
  });
}

lib::Status<std::string> ShellWindow::close() {
  // Always queued: the window closes after the event being handled now.
  if (shell_.is_main_thread() && !window_) return lib::fail("窗口已关闭: " + label_);
  // gtk_window_close acts like the title bar's close button, so the request goes through
  // on_delete_event. Success from close() means the request was queued, not that the window has
  // closed.
  glib::idle([self = weak_from_this()] {
    if (auto s = self.lock(); s && s->window_) gtk_window_close(GTK_WINDOW(s->window_));
  });
  return lib::Unit{};
}

bool ShellWindow::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }

lib::Status<std::string> ShellWindow::set_caption_colors(Rgb, std::optional<Rgb>) {
  // Our windows draw their own title bar inside the page; there is no system caption to colour.
  return lib::Unit{};
}

lib::Status<std::string> ShellWindow::minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
  return lib::Unit{};
}

lib::Status<std::string> ShellWindow::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
  return lib::Unit{};
}

bool ShellWindow::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }

lib::Status<std::string> ShellWindow::set_position(int x, int y) {
  gtk_window_move(GTK_WINDOW(window_), x, y);
  return lib::Unit{};
}

lib::Status<std::string> ShellWindow::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  return lib::Unit{};
}

int ShellWindow::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

// The page's request arrives after the pointer event itself was handled, so the drag starts from
// the position and time note_pointer() kept. Button 1 is assumed.
void ShellWindow::start_dragging() {
  if (!window_) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<int>(pointer_x_), static_cast<int>(pointer_y_),
                             pointer_time_);
}

// An event without root coordinates leaves the last known position and time in place.
void ShellWindow::note_pointer(GdkEvent* event) {
  double x = 0, y = 0;
  if (gdk_event_get_root_coords(event, &x, &y)) {
    pointer_x_ = x;
    pointer_y_ = y;
    pointer_time_ = gdk_event_get_time(event);
  }
}

bool ShellWindow::showing_own_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_own_origin_url(uri);
}

// Length -1 means the script ends at its null character. With no callback, the script's result and
// its errors are not reported.
void ShellWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ShellWindow::deliver_event(const std::string& script) {
  if (!view_) return;
  events_.deliver(script, showing_own_page(), [this](const std::string& s) { run_script(s); });
}

// Reached when the page declares itself ready, or from the fallback timer in on_load_event.
void ShellWindow::page_ready() {
  events_.mark_ready(showing_own_page(), [this](const std::string& s) { run_script(s); });
  // What the start compiled and cached for the first render is not needed again.
  if (view_) schedule_page_memory_release(view_, kReleaseAfterReadyMs);
}

void ShellWindow::on_load_event(WebKitLoadEvent event) {
  kLog.debug("窗口 {} 的页面加载阶段 {}: {}", label_, static_cast<int>(event),
             view_ && webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "");
  // A committed load replaces the document, so readiness starts over. The new generation disarms
  // older fallback timers: one set in generation 1 finds 2 after a reload three seconds later and
  // does nothing when it fires.
  if (event == WEBKIT_LOAD_COMMITTED) {
    events_.new_document();
    ++load_generation_;
  } else if (event == WEBKIT_LOAD_FINISHED && !events_.ready()) {
    // A page that never says it is ready still gets its events after a while.
    glib::after_seconds(kReadyFallbackSeconds, [self = weak_from_this(), generation = load_generation_] {
      auto w = self.lock();
      if (w && w->alive() && !w->events_.ready() && w->load_generation_ == generation) {
        kLog.warn("窗口 {} 的页面没有声明就绪，开始直接发送事件", w->label());
        w->page_ready();
      }
    });
  }
}

// Stores the normal rectangle and reports moves and resizes separately. The starting values of
// last_x_ to last_h_ match no real window, so the first call reports both.
void ShellWindow::on_configured() {
  if (!window_) return;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  // A maximised or fullscreen size must not replace the normal one, which the window needs when it
  // is restored. Until the first map, any saved geometry is left as it was.
  bool normal = !gtk_window_is_maximized(GTK_WINDOW(window_)) && !geometry_.fullscreen;
  if (normal && ever_mapped_) {
    geometry_.x = x;
    geometry_.y = y;
    geometry_.width = w;
    geometry_.height = h;
    have_geometry_ = true;
  }
  // GTK counts in logical pixels, while the events carry them multiplied by the scale: x = 100 at
  // scale 2 is sent as 200.
  int scale = scale_factor();
  if (x != last_x_ || y != last_y_) {
    last_x_ = x;
    last_y_ = y;
    shell_.emit_to(label_, "window:moved", nlohmann::json{{"x", x * scale}, {"y", y * scale}});
  }
  if (w != last_w_ || h != last_h_) {
    last_w_ = w;
    last_h_ = h;
    shell_.emit_to(label_, "window:resized", nlohmann::json{{"width", w * scale}, {"height", h * scale}});
  }
}

// Changes just the two flags, so geometry_ keeps the normal rectangle beside the current state.
// on_configured() relies on the fullscreen flag set here.
void ShellWindow::on_state(GdkWindowState state) {
  geometry_.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  geometry_.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// On the first map, records the geometry directly instead of waiting for another configure event.
void ShellWindow::on_mapped() {
  if (!ever_mapped_) {
    ever_mapped_ = true;
    on_configured();
  }
}

// May run several times during one drag; the newest file list replaces the one before. Data that
// is not a URI list is ignored and leaves the earlier list, and URIs that name no local file are
// left out.
void ShellWindow::on_drag_data(GdkDragContext* context, GtkSelectionData* data) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    if (glib::Text file{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(file.get());
  }
  g_strfreev(uris);
  // Kept without a reference: on_drop() compares the pointer and does not follow it.
  drag_context_ = context;
  drag_paths_ = std::move(paths);
}

void ShellWindow::on_drop(GdkDragContext* context) {
  // Paths left from another drag are not reported, nor is a drop without files.
  if (context != drag_context_ || drag_paths_.empty()) return;
  nlohmann::json paths = drag_paths_;
  // Cleared before the event is sent, so one drag's files are reported once.
  drag_context_ = nullptr;
  drag_paths_.clear();
  kLog.info("文件已拖放到窗口 {}: {} 个", label_, paths.size());
  shell_.emit_to(label_, "window:file-drop", nlohmann::json{{"paths", paths}});
}

// Empty until a normal rectangle is known, either from the saved geometry or from a configured
// window that is neither maximised nor fullscreen.
std::optional<WindowGeometry> ShellWindow::geometry() const {
  if (!have_geometry_) return std::nullopt;
  return geometry_;
}

}  // namespace platform::gtk
