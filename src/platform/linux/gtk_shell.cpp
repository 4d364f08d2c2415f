/*
 * Runs the program's windows with GTK and WebKitGTK: each is a GTK window around one web view,
 * which loads our own page through a custom URI scheme. make_shell() calls init(), and run() then
 * creates the windows, turns the main loop and saves the window places at the end. Messages from a
 * page come in through a script handler; events go out as scripts, queued until the page is ready.
 * Widgets belong to the main thread, so work from other threads is posted to the loop. Signal
 * handlers hold weak references and so can tell when their window has gone.
 */
#include "platform/linux/gtk_shell.h"

#include <glib-unix.h>
#include <sodium.h>

#include <csignal>
#include <cstring>

#include "lib/folders.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "platform/bridge.h"
#include "platform/linux/global_shortcuts.h"
#include "platform/opener.h"

namespace platform::gtk {
namespace fs = std::filesystem;

namespace {

const logging::Logger kLog{"platform::shell"};
// Bounds the queue of one window in deliver_event(), so a page that is slow to get ready cannot
// use up memory.
constexpr std::size_t kMaxPendingEvents = 1000;
// Counted from the end of a page load; on_load_event() starts the timer.
constexpr guint kReadyFallbackSeconds = 5;

// GLib, GTK and WebKit messages go to our log under the event loop's target.
GLogWriterOutput forward_glib_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const char* message = nullptr;
  const char* domain = nullptr;
  for (gsize i = 0; i < n; ++i) {
    // A negative length marks a zero-terminated string. Other fields are byte blocks of a given
    // length and must not be read as C strings, so they are passed over.
    if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) message = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) domain = static_cast<const char*>(fields[i].value);
  }
  // `level` is a set of bits that may hold more than the level itself, so it is tested with masks,
  // the most serious first. What matches none stays at debug.
  logging::Level l = logging::Level::debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) l = logging::Level::err;
  else if (level & G_LOG_LEVEL_WARNING) l = logging::Level::warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) l = logging::Level::info;
  if (logging::enabled(logging::kEventLoopTarget, l))
    logging::write(logging::kEventLoopTarget, l, std::string(domain ? domain : "") + ": " + (message ? message : ""));
  return G_LOG_WRITER_HANDLED;
}

// Gives 48 hex digits for 24 random bytes: 0x3f becomes "3f". create_window() makes one for each
// window and puts it into the page's bridge script. init() has to run sodium_init() first.
std::string random_token() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Every window that sets no icon of its own (the two page windows, dialogs) shows the program's.
void set_default_window_icon() {
  auto png = window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  bool loaded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  // The loader has to be closed before it is released, even after a failed write. In that case
  // `error` is already set, and GLib wants an empty place for an error, so none is passed.
  loaded = gdk_pixbuf_loader_close(loader, loaded ? &error : nullptr) && loaded;
  // The picture belongs to the loader, so it is handed over before the loader is released below.
  if (loaded) gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  else kLog.warn("无法读取窗口图标: {}", error ? error->message : "未知错误");
  g_clear_error(&error);
  g_object_unref(loader);
}

// Accepts 1 to 64 ASCII letters, digits, '-' and '_'. The label goes into the bridge script and is
// the key of the saved window states, so create_window() checks it before anything else.
bool valid_label(const std::string& label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// A window's address: a path of our own page, never another origin.
lib::Result<std::string, std::string> own_page_url(const std::string& url) {
  if (is_own_origin_url(url)) return url;
  bool has_scheme = false;
  // A colon means a scheme only ahead of the first '/', '?' or '#': "mailto:x" has one,
  // "page?t=1:2" has none.
  for (char c : url) {
    if (c == ':') {
      has_scheme = true;
      break;
    }
    if (c == '/' || c == '?' || c == '#') break;
  }
  // An address that starts with "//" has no scheme but names a host, so it is refused as well.
  if (has_scheme || url.rfind("//", 0) == 0) return lib::fail("窗口地址必须是本应用的页面: " + lib::quoted(url));
  std::string path = url;
  while (!path.empty() && path[0] == '/') path.erase(path.begin());
  // With the leading slashes gone, "/a.html" and "a.html" give the same address, and an empty one
  // gives the root of our origin.
  return std::string(kAppOrigin) + "/" + path;
}

// Returns the geometry unchanged if some part of it lies on a monitor, else nothing, so a window
// last used on a screen since unplugged is not restored out of sight.
std::optional<WindowGeometry> on_some_monitor(const WindowGeometry& g) {
  GdkDisplay* d = gdk_display_get_default();
  int n = d ? gdk_display_get_n_monitors(d) : 0;
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &r);
    // Touching edges do not count. On a monitor that spans x from 0 to 1920, a window at x = 1919
    // overlaps by one pixel and a window at 1920 does not.
    bool overlaps = g.x < r.x + r.width && g.x + g.width > r.x && g.y < r.y + r.height && g.y + g.height > r.y;
    if (overlaps) return g;
  }
  return std::nullopt;
}

// ---- the app:// scheme

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  // Each way out of this function finishes the request, with an error or a response; a request
  // left open would keep the page waiting.
  auto* shell = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin_url(uri ? uri : "")) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = shell->assets().find(path ? path : "");
  if (asset == nullptr) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The stream reads the asset's bytes in place and gets no function to free them, so the assets
  // must outlive each response.
  GInputStream* in = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(in, static_cast<gint64>(asset->size));
  std::string type = content_type_for(asset->path);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", shell->assets().policy().c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Makes the engine keep to the content type given here instead of guessing one from the bytes.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(in);
}

// ---- web view signals

std::shared_ptr<ShellWindow> from(gpointer data) { return static_cast<std::weak_ptr<ShellWindow>*>(data)->lock(); }
// GLib calls this when a connection ends, which frees the reference that weak_of() made for it.
void free_weak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<ShellWindow>*>(data); }
// Makes the user data for one signal connection. A strong reference would let a window's own
// handlers keep it alive.
gpointer weak_of(const std::shared_ptr<ShellWindow>& w) { return new std::weak_ptr<ShellWindow>(w); }

// The reply is answered even when the window has gone, so the page's call does not hang. TRUE
// tells WebKit that the reply is dealt with here.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto w = from(data);
  if (!w || !w->alive()) {
    webkit_script_message_reply_return_error_message(reply, "窗口已关闭");
    return TRUE;
  }
  w->shell_ref().handle_message(*w, value, reply);
  return TRUE;
}

// Keeps each window on our own pages. FALSE leaves a decision to WebKit's default handling, TRUE
// says it was made here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto w = from(data);
  if (!w) return FALSE;
  // A response decision is not a navigation decision, so it has to leave before the cast below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  // Only navigation within the view gets through; a request for a new window is turned down even
  // for our own address. A blob address carries its origin after "blob:", and the slash behind the
  // origin keeps out a longer one that merely starts the same.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_own_origin_url(uri) || uri == "about:blank" || uri.rfind("blob:" + std::string(kAppOrigin) + "/", 0) == 0)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  kLog.debug("导航决定: 窗口 {} 类型 {} 导航类型 {} 用户操作 {} 地址 {}", w->label(), static_cast<int>(type),
             static_cast<int>(webkit_navigation_action_get_navigation_type(action)),
             webkit_navigation_action_is_user_gesture(action), lib::quoted(uri));
  // A page may send an address to the user's browser only on a click or another user action. When
  // a script navigates by itself, the attempt is blocked and logged.
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (by_user && check_openable_url(uri)) {
    if (auto opened = w->shell_ref().open_external(uri); !opened) kLog.warn("{}", opened.error());
  } else {
    kLog.warn("已阻止窗口 {} 打开本应用以外的页面: {}", w->label(), lib::quoted(uri));
  }
  return TRUE;
}

// Microphone, camera and device list requests are granted while the window shows our own page. All
// others are denied outright, so that none is left waiting for an answer.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto w = from(data);
  bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (w && media && w->showing_own_page()) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// Data of the timer that on_load_event() starts. The generation shows whether another document has
// been loaded since.
struct ReadyCheck {
  std::weak_ptr<ShellWindow> window;
  unsigned generation;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto w = from(data);
  if (!w) return;
  w->on_load_event(event);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  if (auto w = from(data)) kLog.warn("窗口 {} 的页面加载失败 {}: {}", w->label(), lib::quoted(uri ? uri : ""), error ? error->message : "");
  // FALSE lets WebKit go on and show its own error page.
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto w = from(data);
  if (!w) return;
  kLog.warn("窗口 {} 的网页进程已退出（原因 {}），重新加载页面", w->label(), static_cast<int>(reason));
  // The reload starts a new web process. When its document is committed, on_load_event() clears
  // ready_, and events are queued again until the page is ready.
  webkit_web_view_reload(view);
}

// Sent when the page's script closes its window. It takes the same queued way as a close from our
// side.
void on_view_close(WebKitWebView*, gpointer data) {
  if (auto w = from(data)) (void)w->close();
}

// Null refuses the new view, so windows come only from create_window().
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_pointer_event(GtkWidget*, GdkEvent* event, gpointer data) {
  if (auto w = from(data)) w->note_pointer(event);
  // The event is only noted for start_dragging(); FALSE passes it on to the page.
  return FALSE;
}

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

// GLib calls this from the main loop and not inside the signal itself, so logging and allocating
// are allowed here.
gboolean on_unix_signal(gpointer data) {
  kLog.info("收到退出信号，正在退出");
  static_cast<GtkShell*>(data)->request_exit(0);
  // The source has to stay installed: run() keeps its id, and the destructor removes it by that
  // id.
  return G_SOURCE_CONTINUE;
}

gboolean on_instance_socket(gint, GIOCondition, gpointer data) {
  static_cast<GtkShell*>(data)->on_second_instance();
  return G_SOURCE_CONTINUE;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, lib::kProductName);
  // The numbers stay 0 where the version text has fewer than three parts.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(SORVANEL_VERSION, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // An automation driver that asks for a view gets the main window's existing one, or null when
  // there is no main window.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto main = static_cast<GtkShell*>(d)->find_window("main");
                     return main ? main->view() : nullptr;
                   }),
                   shell);
  kLog.info("自动化会话已开始");
}

}  // namespace

// ---------------------------------------------------------------- PageReply

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

// Gives back the references the constructor took. They keep the reply and its script context
// usable for as long as the command takes.
PageReply::~PageReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

// Touches JavaScript objects and so belongs on the main thread; send() brings it there.
void PageReply::deliver(const std::string& text) {
  JSCValue* v = jsc_value_new_string(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, v);
  g_object_unref(v);
}

// Takes over `self` and deletes it after the delivery, so a reply is sent once and not touched
// afterwards. The text is built on the calling thread, and only the delivery moves to the loop.
void PageReply::send(PageReply* self, const CommandAnswer& answer) {
  struct Carried {
    PageReply* reply;
    std::string text;
  };
  auto* c = new Carried{self, bridge_reply_text(answer)};
  // On the event-loop thread this runs at once; from a worker it is queued to the loop.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        auto* c = static_cast<Carried*>(d);
        c->reply->deliver(c->text);
        // Deleted here and not by the caller, because the destructor releases WebKit objects and
        // so has to run on the loop's thread.
        delete c->reply;
        c->reply = nullptr;
        return G_SOURCE_REMOVE;
      },
      c, [](gpointer d) { delete static_cast<Carried*>(d); });
}

// ---------------------------------------------------------------- ShellWindow

ShellWindow::ShellWindow(GtkShell& shell, std::string label, std::string token)
    : shell_(shell), label_(std::move(label)), token_(std::move(token)) {}

ShellWindow::~ShellWindow() = default;

// Runs `f` on the main thread while the window exists. Called there, it runs at once and returns
// the result of `f`. From another thread it only queues: success means that the task was accepted,
// and what `f` returns later is dropped.
template <class F>
lib::Status<std::string> ShellWindow::on_main(F f) {
  if (shell_.is_main_thread()) {
    if (!window_) return lib::fail("窗口已关闭: " + label_);
    return f();
  }
  // The callables passed in hold a plain `this`. Locking the weak reference first keeps the object
  // alive while `f` runs, and skips `f` if the window has closed in the meantime.
  std::weak_ptr<ShellWindow> self = weak_from_this();
  return shell_.run_on_main_thread([self, f]() mutable {
    if (auto s = self.lock(); s && s->alive()) (void)f();
  });
}

namespace {

// Moves a widget from one container into another, asking for the given size there.
void move_widget(GtkWidget* widget, GtkWidget* from, GtkWidget* to, int width, int height) {
  // Removing a widget drops the container's reference, which may be the last one. The extra
  // reference carries the widget over to its new container.
  g_object_ref(widget);
  gtk_container_remove(GTK_CONTAINER(from), widget);
  gtk_widget_set_size_request(widget, width, height);
  gtk_container_add(GTK_CONTAINER(to), widget);
  g_object_unref(widget);
}

}  // namespace

// Brings the view back from the stage into the real window, with the size request it had before.
// It does nothing when there is no stage, so show() and focus() can call it each time.
void ShellWindow::unstage() {
  if (!stage_) return;
  move_widget(GTK_WIDGET(view_), stage_, window_, staged_width_, staged_height_);
  // The view must have left by now, since destroying a container destroys the widgets inside it.
  gtk_widget_destroy(stage_);
  stage_ = nullptr;
}

void ShellWindow::stage() {
  // A see-through window (the floating orb) shows a composited drawing, which WebKit leaves blank
  // after its view came back from another window; its page needs nothing while hidden.
  bool see_through = gtk_widget_get_app_paintable(window_);
  if (stage_ || !view_ || !gtk_widget_get_visible(window_) || see_through) return;
  GtkWidget* view = GTK_WIDGET(view_);
  // Two sizes are taken before the move: the allocated one, which the view keeps on the stage, and
  // the size request, which unstage() puts back.
  int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  gtk_widget_get_size_request(view, &staged_width_, &staged_height_);
  // A window the window manager never sees, mapped where no monitor is: unlike an off-screen
  // window, WebKit counts a page in it as in a window, which it needs to open the microphone.
  stage_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_visual(stage_, gtk_widget_get_visual(window_));
  gtk_window_set_accept_focus(GTK_WINDOW(stage_), FALSE);
  // Moved by its own size and 10000 more: an 800x600 view goes to (-10800, -10600), so its far
  // corner is at (-10000, -10000).
  gtk_window_move(GTK_WINDOW(stage_), -width - 10000, -height - 10000);
  // The page keeps its layout while hidden.
  move_widget(view, window_, stage_, width, height);
  gtk_widget_show(stage_);
}

lib::Status<std::string> ShellWindow::show() {
  return on_main([this]() -> lib::Status<std::string> {
    // The view returns before the window is shown, so the window does not come up empty.
    unstage();
    gtk_widget_show(window_);
    return lib::Unit{};
  });
}

lib::Status<std::string> ShellWindow::hide() {
  return on_main([this]() -> lib::Status<std::string> {
    // stage() acts only while the window is still visible, so it has to come before the hide.
    stage();
    gtk_widget_hide(window_);
    return lib::Unit{};
  });
}

lib::Status<std::string> ShellWindow::focus() {
  return on_main([this]() -> lib::Status<std::string> {
    // Presenting also shows a hidden window, so the view has to be back in it first, as in show().
    unstage();
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    return lib::Unit{};
  });
}

lib::Status<std::string> ShellWindow::close() {
  // Always queued: the window closes after the event being handled now.
  if (shell_.is_main_thread() && !window_) return lib::fail("窗口已关闭: " + label_);
  std::weak_ptr<ShellWindow> self = weak_from_this();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        // Acts like a close by the user: delete-event and destroy follow, and their handlers save
        // the geometry and tell the hooks. The window may have closed before this task ran, hence
        // the second check.
        if (auto s = static_cast<std::weak_ptr<ShellWindow>*>(d)->lock(); s && s->window_)
          gtk_window_close(GTK_WINDOW(s->window_));
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<ShellWindow>(self), [](gpointer d) { delete static_cast<std::weak_ptr<ShellWindow>*>(d); });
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

// Falls back to 1 once the window is gone, so a caller can multiply by the result without a check.
int ShellWindow::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

void ShellWindow::start_dragging() {
  if (!window_) return;
  // The window manager wants the press that began the drag, but no event is at hand when this is
  // called. The place and time kept by note_pointer() are used, with 1 for the primary button.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<int>(pointer_x_), static_cast<int>(pointer_y_),
                             pointer_time_);
}

void ShellWindow::note_pointer(GdkEvent* event) {
  double x = 0, y = 0;
  // These coordinates count from the corner of the screen, as the window drag needs them. An event
  // without a position leaves the earlier values in place.
  if (gdk_event_get_root_coords(event, &x, &y)) {
    pointer_x_ = x;
    pointer_y_ = y;
    pointer_time_ = gdk_event_get_time(event);
  }
}

// Asked before events are sent and before permissions are granted, so a foreign or blank page in
// the view gets neither.
bool ShellWindow::showing_own_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_own_origin_url(uri);
}

// Runs the scripts in the order they were queued and leaves the queue empty. No callback is given,
// so a script's result or error is not seen here.
void ShellWindow::run_scripts(std::deque<std::string>& scripts) {
  while (!scripts.empty()) {
    webkit_web_view_evaluate_javascript(view_, scripts.front().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    scripts.pop_front();
  }
}

// Sends the script at once when our page is ready for it, else queues it for mark_ready(). Without
// a view the script is dropped.
void ShellWindow::deliver_event(const std::string& script) {
  if (!view_) return;
  if (ready_ && showing_own_page()) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // At 1000 waiting scripts the oldest makes room for the new one, so the queue stays within its
  // limit. The flag keeps the warning from being repeated for each further loss.
  if (pending_.size() >= kMaxPendingEvents) {
    pending_.pop_front();
    if (!dropped_warned_) kLog.warn("窗口 {} 的页面尚未就绪，积压的事件过多，最早的事件已丢弃", label_);
    dropped_warned_ = true;
  }
  pending_.push_back(script);
}

void ShellWindow::mark_ready() {
  // From now on deliver_event() sends directly; what waited until now is run here.
  ready_ = true;
  if (showing_own_page()) run_scripts(pending_);
}

void ShellWindow::on_load_event(WebKitLoadEvent event) {
  kLog.debug("窗口 {} 的页面加载阶段 {}: {}", label_, static_cast<int>(event),
             view_ && webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "");
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: it has no listeners until it says it is ready.
    ready_ = false;
    // Outdates the timers of earlier documents. If a load finishes as generation 3 and a reload
    // commits generation 4, the timer of 3 finds a different number and does nothing.
    ++load_generation_;
  } else if (event == WEBKIT_LOAD_FINISHED && !ready_) {
    // A page that never says it is ready still gets its events after a while.
    auto* check = new ReadyCheck{weak_from_this(), load_generation_};
    // The timer's id is not kept, so it can fire after the window has closed. That is why it
    // carries a weak reference and checks the window first.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kReadyFallbackSeconds,
        [](gpointer d) -> gboolean {
          auto* c = static_cast<ReadyCheck*>(d);
          auto w = c->window.lock();
          if (w && w->alive() && !w->ready_ && w->load_generation_ == c->generation) {
            kLog.warn("窗口 {} 的页面没有声明就绪，开始直接发送事件", w->label());
            w->mark_ready();
          }
          return G_SOURCE_REMOVE;
        },
        check, [](gpointer d) { delete static_cast<ReadyCheck*>(d); });
  }
}

void ShellWindow::on_configured() {
  if (!window_) return;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  bool normal = !gtk_window_is_maximized(GTK_WINDOW(window_)) && !geometry_.fullscreen;
  // Only the normal size and place are recorded, so that a window saved as maximized still has
  // something sensible to shrink back to. Before the first map the window has not been placed on
  // the screen, and its numbers would overwrite the restored ones.
  if (normal && ever_mapped_) {
    geometry_.x = x;
    geometry_.y = y;
    geometry_.width = w;
    geometry_.height = h;
    have_geometry_ = true;
  }
  // GTK measures in logical pixels, while the page is sent device pixels: at a scale of 2, x = 100
  // is reported as 200.
  int scale = scale_factor();
  // The same GTK signal covers moves and resizes, so each is reported only when its own numbers
  // have changed.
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

// These flags come from window-state events. on_configured() uses the fullscreen one to leave such
// sizes out, and both are saved with the geometry.
void ShellWindow::on_state(GdkWindowState state) {
  geometry_.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  geometry_.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void ShellWindow::on_mapped() {
  // Hiding and showing maps a window again, but only the first time matters. on_configured()
  // recorded nothing until then, so it is called once more to take the first real size and place.
  if (!ever_mapped_) {
    ever_mapped_ = true;
    on_configured();
  }
}

void ShellWindow::on_drag_data(GdkDragContext* context, GtkSelectionData* data) {
  gchar** uris = gtk_selection_data_get_uris(data);
  // The dragged data is not a list of addresses, for example plain text; what was noted before
  // stays.
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    // Only file addresses turn into a path. Others give null and are left out.
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  // The context marks which drag the paths belong to. on_drop() only compares the pointer and does
  // not use what it points to.
  drag_context_ = context;
  drag_paths_ = std::move(paths);
}

void ShellWindow::on_drop(GdkDragContext* context) {
  // A different context means the noted paths came from another drag, so they are not reported for
  // this drop.
  if (context != drag_context_ || drag_paths_.empty()) return;
  nlohmann::json paths = drag_paths_;
  // Forgotten before the event goes out, so one drop is reported once.
  drag_context_ = nullptr;
  drag_paths_.clear();
  kLog.info("文件已拖放到窗口 {}: {} 个", label_, paths.size());
  shell_.emit_to(label_, "window:file-drop", nlohmann::json{{"paths", paths}});
}

std::optional<WindowGeometry> ShellWindow::geometry() const {
  // Until a size has been seen or restored the fields mean nothing, and saving them would spoil
  // the state of an earlier run.
  if (!have_geometry_) return std::nullopt;
  return geometry_;
}

// ---------------------------------------------------------------- GtkShell

namespace {

// Our interface is small and mostly still, so opaque windows are painted without GPU
// compositing: compositing costs the web process over 100 MiB (a GL context and layer textures)
// and delays the first frame, while small animations keep their frame rate without it. Large
// scrolled areas repaint in software instead. A transparent window keeps compositing: without
// it the page's see-through parts come out opaque.
WebKitSettings* new_view_settings(bool composited, bool console) {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      s, composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Makes media capture available to the page; on_permission_request() still decides on each
  // request.
  webkit_settings_set_enable_media_stream(s, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  if (console) webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
  return s;
}

}  // namespace

// Has to be constructed on the thread that will run the main loop, since its id is kept as that of
// the main thread. assets_ is built from context_, so context_ must be declared ahead of it:
// members are initialised in the order of the class, not of this list.
GtkShell::GtkShell(AppContext context, ShellHooks hooks, ShellOptions options, std::optional<InstanceLock> instance)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      options_(options),
      instance_(std::move(instance)),
      assets_(context_.assets),
      main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  // These sources call back with a pointer to this object, so they must go before it does. Their
  // handlers always ask to continue, so each id is still valid here.
  for (guint id : sources_) g_source_remove(id);
  if (settings_) g_object_unref(settings_);
  if (see_through_settings_) g_object_unref(see_through_settings_);
  if (web_context_) g_object_unref(web_context_);
  if (loop_) g_main_loop_unref(loop_);
}

lib::Status<std::string> GtkShell::init() {
  // The log writer belongs to the whole process and is meant to be set once, so a second shell
  // skips it. It comes before GTK starts, so that GTK's first messages reach our log too.
  static bool writer_installed = false;
  if (!writer_installed) {
    g_log_set_writer_func(forward_glib_log, nullptr, nullptr);
    writer_installed = true;
  }
  // Set before GTK starts, because GDK takes the class of our windows from the program's name.
  g_set_prgname(lib::kProductWord);
  g_set_application_name(context_.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return lib::fail(std::string("无法初始化 GTK: 没有可用的图形显示"));
  set_default_window_icon();
  shortcuts_ = make_global_shortcuts();  // may use the display opened just now
  if (sodium_init() < 0) return lib::fail(std::string("无法初始化加密库"));

  auto base = lib::local_data_folder();
  fs::path profile = (base ? *base : fs::path()) / lib::kAppIdentifier / "webview";
  std::string data_dir = (profile / "data").string(), cache_dir = (profile / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), serve_app, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // The engine offers the microphone only to pages it counts as secure, which a scheme of our own
  // is not by default. The second call lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // The page's console on our standard output, for automated runs and when asked for.
  bool console = options_.automation || std::getenv("SORVANEL_PAGE_CONSOLE") != nullptr;
  // Two settings objects are shared by all windows: create_window() gives the second, with
  // compositing, to transparent ones. The destructor releases both.
  settings_ = new_view_settings(false, console);
  see_through_settings_ = new_view_settings(true, console);

  state_file_ = window_state_path();
  // Read before run() creates the windows, which look up their earlier place here.
  saved_states_ = load_window_states(state_file_);
  return lib::Unit{};
}

int GtkShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  for (const auto& options : context_.windows) {
    auto created = create_window(options, nullptr);
    if (!created) {
      kLog.error("无法创建窗口 {}: {}", options.label, created.error());
      // Leaves before the loop and before any hook, so neither the setup nor the exiting hook is
      // called.
      return 101;
    }
  }
  // Both signals end in request_exit(), so the loop stops normally and the steps after it still
  // run.
  sources_.push_back(g_unix_signal_add(SIGINT, on_unix_signal, this));
  sources_.push_back(g_unix_signal_add(SIGTERM, on_unix_signal, this));
  if (instance_ && instance_->listen_fd() >= 0)
    sources_.push_back(g_unix_fd_add(instance_->listen_fd(), G_IO_IN, on_instance_socket, this));
  if (hooks_.setup) hooks_.setup(*this);

  // A loop turned inside the setup hook may already have handled an exit request. Nothing was
  // running to be stopped then, so starting the loop now would miss that request.
  if (!exit_requested_) g_main_loop_run(loop_);

  // The loop no longer turns, so a queued task would not run. Refusing new ones gives other
  // threads an error at once instead of a wait.
  accepting_tasks_ = false;
  // Covers the windows that are still open; those closed earlier were recorded by on_destroyed().
  for (auto& w : windows_) remember_geometry(*w);
  if (auto saved = save_window_states(state_file_, saved_states_); !saved) kLog.warn("{}", saved.error());
  if (hooks_.exiting) hooks_.exiting(*this);
  return exit_code_;
}

// For the main thread only, as the list has no lock. A window whose widget has gone is not found,
// so its label can be used again.
std::shared_ptr<ShellWindow> GtkShell::find_window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label() == label && w->alive()) return w;
  return nullptr;
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  if (is_main_thread()) return find_window(label);
  // Off the event loop the window list is not ours to read: ask the loop, and give up when it
  // does not answer (it may be ending).
  struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::shared_ptr<Window> found;
  };
  // Shared by both sides, because the queued task can still run after the wait has timed out and
  // must then find a live object. The label is copied into the task for the same reason.
  auto lookup = std::make_shared<Lookup>();
  auto posted = run_on_main_thread([this, lookup, l = std::string(label)] {
    auto w = find_window(l);
    std::lock_guard lock(lookup->m);
    lookup->found = std::move(w);
    lookup->done = true;
    lookup->cv.notify_one();
  });
  if (!posted) return nullptr;
  std::unique_lock lock(lookup->m);
  // The condition covers an answer that came before the wait began as well as wake-ups without
  // cause. With no answer within five seconds the result is null.
  lookup->cv.wait_for(lock, std::chrono::seconds(5), [&] { return lookup->done; });
  return lookup->found;
}

// An empty label stands for all windows; emit() relies on this.
void GtkShell::deliver_to(std::string_view label, const std::string& script) {
  for (const auto& w : windows_)
    if (w->alive() && (label.empty() || w->label() == label)) w->deliver_event(script);
}

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  // The text is built on the calling thread, so only a string goes to the loop and the payload
  // need not outlive the call.
  std::string script = event_script(event, payload);
  if (is_main_thread()) deliver_to("", script);
  else (void)run_on_main_thread([this, script] { deliver_to("", script); });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  std::string script = event_script(event, payload);
  // deliver_to() would take an empty label as a broadcast, so an event meant for one window stops
  // here.
  if (label.empty()) return;
  if (is_main_thread()) deliver_to(label, script);
  else (void)run_on_main_thread([this, l = std::string(label), script] { deliver_to(l, script); });
}

lib::Status<std::string> GtkShell::run_on_main_thread(std::function<void()> task) {
  if (!accepting_tasks_) return lib::fail(std::string("事件循环已停止，无法执行任务"));
  // On the main thread the task is finished before this returns, so a caller must not hold a lock
  // that the task takes. From elsewhere, success only means that the task is queued.
  if (is_main_thread()) {
    task();
    return lib::Unit{};
  }
  // The task travels as a heap copy, and the last argument deletes it once GLib is done with the
  // source.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  return lib::Unit{};
}

void GtkShell::request_exit(int code) {
  // When several requests come in before the loop ends, the code of the last one is returned by
  // run().
  exit_code_ = code;
  auto quit = [this] {
    exit_requested_ = true;
    if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
  };
  // Queued: the loop ends after the event being handled now.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(quit), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

bool GtkShell::is_chosen_save_path(const fs::path& path) const {
  std::lock_guard lock(save_paths_mutex_);
  // The path is normalised before the lookup, so the set has to hold its paths in that same form.
  return chosen_save_paths_.count(normal_save_path(path)) != 0;
}

lib::Status<std::string> GtkShell::open_external(const std::string& url) {
  // Checked here for each caller, even though on_decide_policy() has already done so.
  if (auto ok = check_openable_url(url); !ok) return ok;
  GError* err = nullptr;
  // Success means that a program was started for the address, not that the page has opened.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string text = "无法打开地址 " + lib::quoted(url) + ": " + (err ? err->message : "未知错误");
    if (err) g_error_free(err);
    return lib::fail(text);
  }
  kLog.info("已在系统浏览器中打开: {}", lib::quoted(url));
  return lib::Unit{};
}

void GtkShell::remember_geometry(ShellWindow& window) {
  // A window without a known geometry leaves the entry of an earlier run as it is.
  if (auto g = window.geometry()) saved_states_[window.label()] = *g;
}

// Comes while the widgets still exist, so the hook can use the window. The hook cannot stop the
// close: its result is not asked for, and on_delete_event() lets the close go on.
void GtkShell::on_close_requested(ShellWindow& window) {
  remember_geometry(window);
  if (hooks_.window_event) hooks_.window_event(*this, window.label(), WindowEvent::CloseRequested);
}

void GtkShell::on_destroyed(ShellWindow& window) {
  // Uses the numbers kept from earlier events, because the widget is already being destroyed.
  remember_geometry(window);
  if (auto saved = save_window_states(state_file_, saved_states_); !saved) kLog.warn("{}", saved.error());
  // While a window is hidden its view may sit on the stage, a separate top-level window that is
  // not destroyed along with this one.
  if (window.stage_) gtk_widget_destroy(window.stage_);
  window.stage_ = nullptr;
  // Cleared so that later calls and queued tasks see a closed window and not a freed widget.
  window.window_ = nullptr;
  window.view_ = nullptr;
  window.pending_.clear();
  // The list may hold the last strong reference. This one keeps `window` valid after the erase,
  // for the hook call below.
  auto self = window.shared_from_this();
  std::erase(windows_, self);
  if (hooks_.window_event) hooks_.window_event(*this, window.label(), WindowEvent::Destroyed);
  // The program ends when its last window has gone.
  if (windows_.empty() && !exit_requested_) request_exit(0);
}

void GtkShell::on_second_instance() {
  if (!instance_) return;
  // Several starts may be waiting behind one wake-up, so they are taken until none is left. A
  // refused one does not end the loop, since a good one may follow.
  for (;;) {
    auto incoming = instance_->accept_one();
    if (incoming == InstanceLock::Incoming::None) break;
    if (incoming == InstanceLock::Incoming::Refused) {
      kLog.warn("已拒绝其他用户的进程发来的启动请求");
      continue;
    }
    kLog.info("程序再次启动，显示主窗口");
    if (hooks_.second_instance) hooks_.second_instance(*this);
  }
}

// The order matters. The checks come first, so a refusal leaves no widgets behind. Then come the
// script handler, the view and the signals, then size and place. The page is loaded last, when
// everything it can call is in place.
lib::Result<std::shared_ptr<ShellWindow>, std::string> GtkShell::create_window(const WindowOptions& o,
                                                                               ShellWindow* opener) {
  if (!valid_label(o.label)) return lib::fail("窗口标签无效: " + lib::quoted(o.label));
  if (find_window(o.label)) return lib::fail("窗口已存在: " + o.label);
  auto url = own_page_url(o.url);
  if (!url) return lib::fail(url.error());

  auto w = std::make_shared<ShellWindow>(*this, o.label, random_token());
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window_ = win;
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), o.focus);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    // This visual gives the window an alpha channel and has to be set before the window is
    // realised. The flag below stops GTK from painting an opaque background, and stage() reads it
    // to recognise such a window.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = bridge_script(o.label, w->token(), options_.page_config);
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // The script carries the window's token, so it goes only into the top frame of pages of our
  // origin, not into embedded frames. It runs at the start of the document, ahead of the page's
  // own scripts.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                         nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_script_message), weak_of(w), free_weak, GConnectFlags(0));
  // Registered after the signal is connected, so no message can arrive without a handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandlerName, nullptr);

  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitSettings* settings = o.transparent ? see_through_settings_ : settings_;
  WebKitWebView* view;
  auto main = find_window("main");
  // The related view is the opener's, else the main window's. A related view also takes over the
  // web context, so our scheme works in it without naming web_context_ again.
  WebKitWebView* related = opener ? opener->view() : (main ? main->view() : nullptr);
  if (related) {
    // Shares the web process of the window that asked for it.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                        "settings", settings, "website-policies", policies,
                                        "is-controlled-by-automation", options_.automation, nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm,
                                        "settings", settings, "website-policies", policies,
                                        "is-controlled-by-automation", options_.automation, nullptr));
  }
  g_object_unref(policies);
  g_object_unref(ucm);
  w->view_ = view;
  if (o.transparent) {
    // Without a clear background the engine would fill the area behind the page with an opaque
    // colour.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  // Each connection gets a weak reference of its own, which is freed together with it.
  auto connect = [&](gpointer instance, const char* name, GCallback cb) {
    g_signal_connect_data(instance, name, cb, weak_of(w), free_weak, GConnectFlags(0));
  };
  connect(view, "decide-policy", G_CALLBACK(on_decide_policy));
  connect(view, "permission-request", G_CALLBACK(on_permission_request));
  connect(view, "load-changed", G_CALLBACK(on_load_changed));
  connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
  connect(view, "load-failed", G_CALLBACK(on_load_failed));
  connect(view, "close", G_CALLBACK(on_view_close));
  g_signal_connect(view, "create", G_CALLBACK(on_create_view), nullptr);
  connect(view, "button-press-event", G_CALLBACK(on_pointer_event));
  connect(view, "motion-notify-event", G_CALLBACK(on_pointer_event));
  // Connected ahead of the web view's own handlers, which run last.
  connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received));
  connect(view, "drag-drop", G_CALLBACK(on_drag_drop));
  connect(win, "delete-event", G_CALLBACK(on_delete_event));
  connect(win, "destroy", G_CALLBACK(on_destroy));
  connect(win, "configure-event", G_CALLBACK(on_configure));
  connect(win, "window-state-event", G_CALLBACK(on_window_state));
  connect(win, "map-event", G_CALLBACK(on_map));

  if (o.resizable) {
    gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  } else {
    // A window that cannot be resized takes its size from its content, so the size is requested on
    // the view and not on the window.
    gtk_widget_set_size_request(GTK_WIDGET(view), o.width, o.height);
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  }
  if (o.x && o.y) gtk_window_move(GTK_WINDOW(win), *o.x, *o.y);
  // The saved geometry of this label wins over the defaults (not its visibility: the page shows
  // its window once it has rendered).
  if (auto it = saved_states_.find(o.label); it != saved_states_.end()) {
    // A saved place outside all monitors is dropped and the defaults stay, while the maximized and
    // fullscreen states below still apply.
    if (auto g = on_some_monitor(it->second)) {
      if (o.resizable) gtk_window_set_default_size(GTK_WINDOW(win), g->width, g->height);
      gtk_window_move(GTK_WINDOW(win), g->x, g->y);
      // Kept as the known geometry, so a window that is never shown in this run saves its old
      // place again.
      w->geometry_ = *g;
      w->have_geometry_ = true;
    }
    if (it->second.maximized) gtk_window_maximize(GTK_WINDOW(win));
    if (it->second.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
  }

  if (o.visible) {
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  } else {
    // A window that starts hidden keeps its view in an off-screen window, so the page can load and
    // lay itself out before show() moves it across.
    w->stage_ = gtk_offscreen_window_new();
    int width = o.width, height = o.height;
    // The saved geometry may have changed the default size, so it is read back and the hidden page
    // is laid out at the size it will have.
    if (o.resizable) gtk_window_get_default_size(GTK_WINDOW(win), &width, &height);
    // The request unstage() sets later: -1 means none, so a resizable window can become smaller
    // than its first size. A fixed window needs its size as a request.
    w->staged_width_ = o.resizable ? -1 : o.width;
    w->staged_height_ = o.resizable ? -1 : o.height;
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    gtk_container_add(GTK_CONTAINER(w->stage_), GTK_WIDGET(view));
    gtk_widget_show(w->stage_);
  }
  gtk_widget_show(GTK_WIDGET(view));
  // Listed before the load starts, so events and lookups by label already reach the window while
  // its page loads.
  windows_.push_back(w);
  webkit_web_view_load_uri(view, url->c_str());
  if (o.visible) {
    gtk_widget_show(win);
    if (o.focus) gtk_window_present(GTK_WINDOW(win));
  }
  kLog.info("窗口已创建: {} ({}x{})", o.label, o.width, o.height);
  return w;
}

lib::Result<std::unique_ptr<Shell>, std::string> make_shell(AppContext context, ShellHooks hooks,
                                                             ShellOptions options,
                                                             std::optional<InstanceLock> instance) {
  auto shell = std::make_unique<GtkShell>(std::move(context), std::move(hooks), options, std::move(instance));
  // A constructor cannot return an error, so the steps that can fail are in init(). When it fails
  // the shell is destroyed here, and the destructor skips what was not yet made.
  if (auto ok = shell->init(); !ok) return lib::fail(ok.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace platform::gtk

namespace platform {
lib::Result<std::unique_ptr<Shell>, std::string> build_shell(AppContext context, ShellHooks hooks,
                                                              ShellOptions options,
                                                              std::optional<InstanceLock> instance) {
  return gtk::make_shell(std::move(context), std::move(hooks), options, std::move(instance));
}
}  // namespace platform
